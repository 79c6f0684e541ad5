#pragma once

#include "api/me.h"

namespace quorl {

// The answer of the sign-in exchange: both tokens and the member they belong to.
struct ExchangeResponse
{
    QString access;
    QString refresh;
    qint64 expiresIn = 0;
    Me user;

    static ExchangeResponse fromJson(const QJsonObject &object);
};

} // namespace quorl
