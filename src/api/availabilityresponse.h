#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace quorl {

// The answer of an availability update; the same fields and rules as Me::Availability.
struct AvailabilityResponse
{
    bool available = false;
    QString mode;
    QStringList tags;
    qint64 maxSessionMinutes = 0;

    static AvailabilityResponse fromJson(const QJsonObject &object);
};

} // namespace quorl
