#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace quorl {

// One frame this client sends over the channel: a flat JSON object with its "type".
class ClientMessage
{
public:
    static ClientMessage auth(const QString &accessToken);
    static ClientMessage availabilitySet(bool available, const QString &mode);
    static ClientMessage ping();

    QJsonObject json() const { return m_json; }
    // The frame's text: compact JSON in UTF-8. It may carry a token: never log it.
    QByteArray text() const;

private:
    explicit ClientMessage(QJsonObject json);

    QJsonObject m_json;
};

} // namespace quorl
