/*
 * Builds the channel's outgoing frames as flat JSON objects, one factory per frame type, and turns
 * them into compact JSON when asked.
 */
#include "api/clientmessage.h"

#include <QJsonDocument>

namespace quorl {

ClientMessage::ClientMessage(QJsonObject json)
    : m_json(std::move(json))
{
}

ClientMessage ClientMessage::auth(const QString &accessToken)
{
    return ClientMessage({{QStringLiteral("type"), QStringLiteral("auth")},
                          {QStringLiteral("access"), accessToken}});
}

ClientMessage ClientMessage::availabilitySet(bool available, const QString &mode)
{
    return ClientMessage({{QStringLiteral("type"), QStringLiteral("availability.set")},
                          {QStringLiteral("available"), available},
                          {QStringLiteral("mode"), mode}});
}

ClientMessage ClientMessage::ping()
{
    return ClientMessage({{QStringLiteral("type"), QStringLiteral("ping")}});
}

// Serializes afresh on each call; a flat object of strings and booleans gives one UTF-8 line with
// no whitespace.
QByteArray ClientMessage::text() const
{
    return QJsonDocument(m_json).toJson(QJsonDocument::Compact);
}

} // namespace quorl
