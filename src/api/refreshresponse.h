#pragma once

#include <QJsonObject>
#include <QString>

namespace quorl {

// The answer of a token refresh: a new pair of tokens.
struct RefreshResponse
{
    QString access;
    QString refresh;
    qint64 expiresIn = 0;

    static RefreshResponse fromJson(const QJsonObject &object);
};

} // namespace quorl
