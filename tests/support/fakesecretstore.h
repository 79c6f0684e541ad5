#pragma once

#include "platform/secrets/secretstore.h"

#include <QHash>

namespace quorl::test {

// A secret store in memory. Tests preset items and usability, make writes and removals fail,
// and see what the code under test stored and how often it probed.
class FakeSecretStore : public SecretStore
{
public:
    bool isUsable() override;
    std::optional<QByteArray> read(const QString &account) override;
    void write(const QString &account, const QString &label, const QByteArray &secret) override;
    void remove(const QString &account) override;

    QHash<QString, QByteArray> items;
    QHash<QString, QString> labels;
    bool usable = true;
    bool failReads = false;
    bool failWrites = false;
    int probes = 0;
};

} // namespace quorl::test
