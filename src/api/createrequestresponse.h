#pragma once

#include <QJsonObject>
#include <QString>

namespace quorl {

// The answer of asking for help: the new request and its status.
struct CreateRequestResponse
{
    QString requestId;
    QString status;

    static CreateRequestResponse fromJson(const QJsonObject &object);
};

} // namespace quorl
