#include "support/fakesecretstore.h"

#include <stdexcept>

namespace quorl::test {

bool FakeSecretStore::isUsable()
{
    ++probes;
    return usable;
}

std::optional<QByteArray> FakeSecretStore::read(const QString &account)
{
    if (failReads)
        throw std::runtime_error("fake read failure");
    const auto found = items.constFind(account);
    if (found == items.cend())
        return std::nullopt;
    return *found;
}

void FakeSecretStore::write(const QString &account, const QString &label, const QByteArray &secret)
{
    if (failWrites)
        throw std::runtime_error("fake write failure");
    items.insert(account, secret);
    labels.insert(account, label);
}

void FakeSecretStore::remove(const QString &account)
{
    if (failWrites)
        throw std::runtime_error("fake remove failure");
    items.remove(account);
    labels.remove(account);
}

} // namespace quorl::test
