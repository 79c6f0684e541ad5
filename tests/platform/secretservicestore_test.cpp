// Runs inside a private D-Bus session with an unlocked gnome-keyring (run-with-secret-service.sh).
#include "platform/secrets/secretservicestore.h"

#include "api/keychain.h"
#include "api/tokenstore.h"

#include <libsecret/secret.h>

#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace quorl;

namespace {

struct Item
{
    QString label;
    int count = 0;
};

// Looks the items up with libsecret directly, so the check does not go through the code under
// test.
Item itemsOf(const char *service, const char *account)
{
    SecretSchema schema{};
    schema.name = service;
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    GError *error = nullptr;
    GList *found = secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &error,
                                               "service", service, "account", account, nullptr);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    Item item;
    item.count = int(g_list_length(found));
    if (found) {
        gchar *label = secret_retrievable_get_label(SECRET_RETRIEVABLE(found->data));
        item.label = QString::fromUtf8(label);
        g_free(label);
    }
    g_list_free_full(found, g_object_unref);
    return item;
}

TEST(SecretServiceStore, WritesReplacesReadsAndRemovesOneItem)
{
    SecretServiceStore store(QStringLiteral("com.quorl.app.test"));
    ASSERT_TRUE(store.isUsable());
    const QString account = QStringLiteral("access");
    const QString label = QStringLiteral("Quorl access token");

    EXPECT_EQ(store.read(account), std::nullopt);

    store.write(account, label, "first");
    EXPECT_EQ(store.read(account), QByteArray("first"));

    store.write(account, label, "second");
    EXPECT_EQ(store.read(account), QByteArray("second"));
    const Item item = itemsOf("com.quorl.app.test", "access");
    EXPECT_EQ(item.count, 1);
    EXPECT_EQ(item.label, label);

    store.remove(account);
    EXPECT_EQ(store.read(account), std::nullopt);
    EXPECT_EQ(itemsOf("com.quorl.app.test", "access").count, 0);
    EXPECT_NO_THROW(store.remove(account));
}

TEST(SecretServiceStore, ItemsAreToldApartByServiceAndAccountAndKeepTheirBytes)
{
    SecretServiceStore ours(QStringLiteral("com.quorl.app.mine"));
    SecretServiceStore theirs(QStringLiteral("com.quorl.app.other"));
    const QByteArray bytes("t\xc3\xb6k\0\xff", 6);

    ours.write(QStringLiteral("refresh"), QStringLiteral("mine"), bytes);
    theirs.write(QStringLiteral("refresh"), QStringLiteral("other"), "theirs");
    ours.write(QStringLiteral("access"), QStringLiteral("mine"), "access");

    EXPECT_EQ(ours.read(QStringLiteral("refresh")), bytes);
    EXPECT_EQ(theirs.read(QStringLiteral("refresh")), QByteArray("theirs"));
    EXPECT_EQ(theirs.read(QStringLiteral("access")), std::nullopt);

    ours.remove(QStringLiteral("refresh"));
    EXPECT_EQ(theirs.read(QStringLiteral("refresh")), QByteArray("theirs"));
    EXPECT_EQ(ours.read(QStringLiteral("access")), QByteArray("access"));
}

TEST(TokenStoreOnSecretService, TokensSurviveARestartWithoutATokenFile)
{
    qunsetenv("QUORL_TOKEN_STORE");
    Keychain::setBackend(std::make_unique<SecretServiceStore>(QStringLiteral("com.quorl.app")));
    TokenStore::resetMode();
    TokenStore::set(QStringLiteral("access"), QStringLiteral("a-1"));
    TokenStore::set(QStringLiteral("refresh"), QStringLiteral("r-1"));
    EXPECT_FALSE(TokenStore::useFile());
    EXPECT_EQ(itemsOf("com.quorl.app", "refresh").label, QStringLiteral("Quorl refresh token"));

    // A new process: a new connection to the keyring and the mode decided again.
    Keychain::setBackend(std::make_unique<SecretServiceStore>(QStringLiteral("com.quorl.app")));
    TokenStore::resetMode();
    EXPECT_EQ(TokenStore::get(QStringLiteral("access")), QStringLiteral("a-1"));
    EXPECT_EQ(TokenStore::get(QStringLiteral("refresh")), QStringLiteral("r-1"));

    TokenStore::set(QStringLiteral("access"), std::nullopt);
    EXPECT_EQ(TokenStore::get(QStringLiteral("access")), std::nullopt);
    EXPECT_EQ(itemsOf("com.quorl.app", "access").count, 0);

    const QString tokenFile = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Quorl/tokens.json");
    EXPECT_FALSE(QFile::exists(tokenFile));
}

} // namespace
