#include "api/keychain.h"

#include "api/log.h"
#include "platform/secrets/secretservicestore.h"

#include <QStringDecoder>

#include <exception>

namespace quorl::Keychain {

namespace {

std::unique_ptr<SecretStore> &installed()
{
    static std::unique_ptr<SecretStore> store;
    return store;
}

QString labelFor(const QString &key)
{
    return QStringLiteral("Quorl %1 token").arg(key);
}

} // namespace

SecretStore &backend()
{
    auto &store = installed();
    if (!store)
        store = std::make_unique<SecretServiceStore>(QString::fromLatin1(Log::subsystem));
    return *store;
}

void setBackend(std::unique_ptr<SecretStore> backend)
{
    installed() = std::move(backend);
}

// Failures are logged by key and the store's own text, which never carries the secret.
bool set(const QString &key, const QString &token)
{
    try {
        backend().write(key, labelFor(key), token.toUtf8());
        return true;
    } catch (const std::exception &e) {
        qCWarning(Log::app) << "keychain write failed for" << key << e.what();
        return false;
    }
}

std::optional<QString> get(const QString &key)
{
    std::optional<QByteArray> bytes;
    try {
        bytes = backend().read(key);
    } catch (const std::exception &e) {
        qCWarning(Log::app) << "keychain read failed for" << key << e.what();
        return std::nullopt;
    }
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString token = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return token;
}

void remove(const QString &key)
{
    try {
        backend().remove(key);
    } catch (const std::exception &e) {
        qCWarning(Log::app) << "keychain delete failed for" << key << e.what();
    }
}

} // namespace quorl::Keychain
