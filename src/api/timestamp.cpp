#include "api/timestamp.h"

#include <QRegularExpression>

namespace quorl {

std::optional<QDateTime> Timestamp::parse(const QString &text)
{
    // Qt's own ISO parsing accepts a missing fraction, a space for T, a missing zone and offsets
    // without a colon, so the form is checked here first. [0-9], not \d: \d takes any digit.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral("([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})"
                       "\\.([0-9]+)(?:Z|([+-])([0-9]{2}):([0-9]{2}))")));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&match](int group) { return match.capturedView(group).toInt(); };

    const QDate date(number(1), number(2), number(3));
    const QString millis = match.captured(7).left(3).leftJustified(3, QLatin1Char('0'));
    const QTime time(number(4), number(5), number(6), millis.toInt());
    const int offsetHours = number(9);
    const int offsetMinutes = number(10);
    if (!date.isValid() || !time.isValid() || offsetHours > 23 || offsetMinutes > 59)
        return std::nullopt;

    const int sign = match.capturedView(8) == QLatin1String("-") ? -1 : 1;
    const int offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

} // namespace quorl
