#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quorl {

// The desktop's store of secret items: one item per account name, under the one service an
// implementation was made for. Calls are synchronous and run on the caller's thread.
// Failures throw std::runtime_error; their text never holds a secret.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    // True when items can be read and written now without asking the user anything. Never waits
    // on a prompt.
    virtual bool isUsable() = 0;
    // The item's secret, or none when there is no such item.
    virtual std::optional<QByteArray> read(const QString &account) = 0;
    // Creates the item, or replaces the secret of the one that exists.
    virtual void write(const QString &account, const QString &label, const QByteArray &secret) = 0;
    // Removes the item; a missing item is not an error.
    virtual void remove(const QString &account) = 0;
};

} // namespace quorl
