#include "platform/secrets/secretservicestore.h"

#include <libsecret/secret.h>

#include <stdexcept>
#include <string>

namespace quorl {

namespace {

// Bounds each question of the probe; a provider that hangs must not hold up start-up.
constexpr int probeTimeoutMs = 2000;

constexpr char providerName[] = "org.freedesktop.secrets";
constexpr char servicePath[] = "/org/freedesktop/secrets";

// Items are matched by their attributes only, so the schema's name is informative.
SecretSchema schemaFor(const QByteArray &service)
{
    SecretSchema schema{};
    schema.name = service.constData();
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

[[noreturn]] void throwFailure(const char *what, GError *error)
{
    std::string text = what;
    text += ": ";
    text += error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error(text);
}

// Calls a method on the provider without activating one; none on any error or time-out.
GVariant *callProvider(GDBusConnection *bus, const char *path, const char *interface,
                       const char *method, GVariant *parameters, const GVariantType *replyType)
{
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(
        bus, providerName, path, interface, method, parameters, replyType,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, probeTimeoutMs, nullptr, &error);
    g_clear_error(&error);
    return reply;
}

// The object path behind the "default" alias, or empty when there is none.
QByteArray defaultCollection(GDBusConnection *bus)
{
    GVariant *reply = callProvider(bus, servicePath, "org.freedesktop.Secret.Service", "ReadAlias",
                                   g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"));
    if (!reply)
        return {};
    const gchar *path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    const QByteArray collection = qstrcmp(path, "/") == 0 ? QByteArray() : QByteArray(path);
    g_variant_unref(reply);
    return collection;
}

// False also when the collection does not exist (an alias may name a missing keyring).
bool isUnlocked(GDBusConnection *bus, const QByteArray &collection)
{
    GVariant *reply
        = callProvider(bus, collection.constData(), "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                       G_VARIANT_TYPE("(v)"));
    if (!reply)
        return false;
    GVariant *locked = nullptr;
    g_variant_get(reply, "(v)", &locked);
    const bool unlocked
        = g_variant_is_of_type(locked, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(locked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return unlocked;
}

} // namespace

SecretServiceStore::SecretServiceStore(const QString &service)
    : m_service(service.toUtf8())
{
}

bool SecretServiceStore::isUsable()
{
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (!bus)
        return false;
    const QByteArray collection = defaultCollection(bus);
    const bool usable = !collection.isEmpty() && isUnlocked(bus, collection);
    g_object_unref(bus);
    return usable;
}

std::optional<QByteArray> SecretServiceStore::read(const QString &account)
{
    const SecretSchema schema = schemaFor(m_service);
    GError *error = nullptr;
    SecretValue *value = secret_password_lookup_binary_sync(&schema, nullptr, &error, "service",
                                                            m_service.constData(), "account",
                                                            account.toUtf8().constData(), nullptr);
    if (error)
        throwFailure("secret lookup failed", error);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    QByteArray secret(bytes, qsizetype(length));
    secret_value_unref(value);
    return secret;
}

void SecretServiceStore::write(const QString &account, const QString &label,
                               const QByteArray &secret)
{
    const SecretSchema schema = schemaFor(m_service);
    SecretValue *value = secret_value_new(secret.constData(), secret.size(), "text/plain");
    GError *error = nullptr;
    const bool stored = secret_password_store_binary_sync(
        &schema, SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(), value, nullptr, &error,
        "service", m_service.constData(), "account", account.toUtf8().constData(), nullptr);
    secret_value_unref(value);
    if (!stored)
        throwFailure("secret store failed", error);
}

void SecretServiceStore::remove(const QString &account)
{
    const SecretSchema schema = schemaFor(m_service);
    GError *error = nullptr;
    secret_password_clear_sync(&schema, nullptr, &error, "service", m_service.constData(),
                               "account", account.toUtf8().constData(), nullptr);
    if (error)
        throwFailure("secret removal failed", error);
}

} // namespace quorl
