#pragma once

#include "platform/secrets/secretstore.h"

namespace quorl {

// Items of the freedesktop Secret Service (gnome-keyring, KWallet…) in its default collection,
// found by the attributes "service" and "account", through libsecret's synchronous calls.
class SecretServiceStore : public SecretStore
{
public:
    explicit SecretServiceStore(const QString &service);

    // Asks the session bus, without starting a provider or prompting, whether a provider runs
    // and its default collection exists and is unlocked.
    bool isUsable() override;
    std::optional<QByteArray> read(const QString &account) override;
    void write(const QString &account, const QString &label, const QByteArray &secret) override;
    void remove(const QString &account) override;

private:
    QByteArray m_service;
};

} // namespace quorl
