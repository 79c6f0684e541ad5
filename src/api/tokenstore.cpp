#include "api/tokenstore.h"

#include "api/filestore.h"
#include "api/keychain.h"
#include "platform/secrets/secretstore.h"

namespace quorl::TokenStore {

namespace {

std::optional<bool> &chosenMode()
{
    static std::optional<bool> useFile;
    return useFile;
}

bool decideMode()
{
    const QByteArray choice = qgetenv("QUORL_TOKEN_STORE");
    if (choice == "file")
        return true;
    if (choice == "keychain")
        return false;
    return !Keychain::backend().isUsable();
}

// Drops a copy of key that the keychain has taken over; the file is left alone without one.
void dropFromFile(const QString &key)
{
    QMap<QString, QString> tokens = FileStore::load();
    if (tokens.remove(key) > 0)
        FileStore::save(tokens);
}

} // namespace

bool useFile()
{
    auto &mode = chosenMode();
    if (!mode)
        mode = decideMode();
    return *mode;
}

std::optional<QString> get(const QString &key)
{
    const bool keychain = !useFile();
    if (keychain) {
        if (auto token = Keychain::get(key))
            return token;
    }
    const QMap<QString, QString> tokens = FileStore::load();
    const auto found = tokens.constFind(key);
    if (found == tokens.cend())
        return std::nullopt;
    // The file's copy goes only once the keychain holds the token, so a failed write loses nothing.
    if (keychain && Keychain::set(key, *found))
        dropFromFile(key);
    return *found;
}

void set(const QString &key, const std::optional<QString> &token)
{
    if (useFile()) {
        QMap<QString, QString> tokens = FileStore::load();
        if (token)
            tokens.insert(key, *token);
        else
            tokens.remove(key);
        FileStore::save(tokens);
        return;
    }
    // A copy left in the file by a failed move would otherwise come back at the next launch.
    if (token) {
        if (Keychain::set(key, *token))
            dropFromFile(key);
    } else {
        Keychain::remove(key);
        dropFromFile(key);
    }
}

void resetMode()
{
    chosenMode().reset();
}

} // namespace quorl::TokenStore
