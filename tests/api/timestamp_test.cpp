/*
 * Table test for Timestamp::parse, which accepts one strict ISO 8601 form and returns a UTC
 * QDateTime, or nullopt for anything else. Accepted text has a padded four-two-two date, an
 * uppercase T, a dot with at least one fraction digit, then either Z or a ±HH:MM offset that is
 * folded into UTC.
 */
#include "api/timestamp.h"

#include <gtest/gtest.h>

using namespace quorl;

TEST(Timestamp, Parse)
{
    // 12:00:00.250 UTC, the instant most accepted forms must map to.
    const QDateTime noonQuarter(QDate(2024, 5, 1), QTime(12, 0, 0, 250), Qt::UTC);
    // Offsets are subtracted to reach UTC: 14:00 +02:00 and 09:30 −02:30 both give 12:00, and
    // 00:30 +01:00 goes back to 23:30 on 30 April. Fractions become milliseconds from their
    // leading digits: .25 is 250, .2509999 is cut to 250 rather than rounded up, and .0 is zero.
    const struct
    {
        const char *text;
        // nullopt for each rejected form: no fraction or an empty one, no zone, space or lowercase
        // separators, an offset without a colon or minutes, a comma, unpadded or basic-format
        // dates, 29 February outside a leap year, out-of-range fields including hour 24 and
        // offsets of 24 hours or 60 minutes, and surrounding whitespace or trailing text.
        std::optional<QDateTime> parsed;
    } cases[] = {
        {"2024-05-01T12:00:00.250Z", noonQuarter},
        {"2024-05-01T14:00:00.250+02:00", noonQuarter},
        {"2024-05-01T09:30:00.250-02:30", noonQuarter},
        {"2024-05-01T12:00:00.25Z", noonQuarter},
        {"2024-05-01T12:00:00.2509999Z", noonQuarter},
        {"2024-05-01T12:00:00.0Z", QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC)},
        {"2024-05-01T00:30:00.000+01:00", QDateTime(QDate(2024, 4, 30), QTime(23, 30), Qt::UTC)},
        {"2024-02-29T23:59:59.999Z",
         QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::UTC)},
        {"2024-05-01T12:00:00Z", std::nullopt},
        {"2024-05-01T12:00:00.Z", std::nullopt},
        {"2024-05-01T12:00:00.250", std::nullopt},
        {"2024-05-01 12:00:00.250Z", std::nullopt},
        {"2024-05-01t12:00:00.250z", std::nullopt},
        {"2024-05-01T14:00:00.250+0200", std::nullopt},
        {"2024-05-01T14:00:00.250+02", std::nullopt},
        {"2024-05-01T12:00:00,250Z", std::nullopt},
        {"2024-5-01T12:00:00.250Z", std::nullopt},
        {"20240501T120000.250Z", std::nullopt},
        {"2023-02-29T12:00:00.250Z", std::nullopt},
        {"2024-13-01T12:00:00.250Z", std::nullopt},
        {"2024-05-01T24:00:00.000Z", std::nullopt},
        {"2024-05-01T12:60:00.000Z", std::nullopt},
        {"2024-05-01T12:00:60.000Z", std::nullopt},
        {"2024-05-01T12:00:00.250+24:00", std::nullopt},
        {"2024-05-01T12:00:00.250+02:60", std::nullopt},
        {" 2024-05-01T12:00:00.250Z", std::nullopt},
        {"2024-05-01T12:00:00.250Z\n", std::nullopt},
        {"2024-05-01T12:00:00.250Zjunk", std::nullopt},
        {"\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-05-01T12:00:00.250Z", std::nullopt}, // Arabic digits
        {"", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QDateTime> parsed = Timestamp::parse(QString::fromUtf8(c.text));
        // Presence is compared first; values are compared only when both sides hold one, so a
        // wrong presence is reported once and no empty optional is dereferenced.
        EXPECT_EQ(parsed.has_value(), c.parsed.has_value());
        if (parsed && c.parsed) {
            EXPECT_EQ(*parsed, *c.parsed) << parsed->toString(Qt::ISODateWithMs).toStdString();
            // QDateTime equality compares instants, so a result that kept its offset would still
            // equal the UTC value; this separately requires UTC.
            EXPECT_EQ(parsed->timeSpec(), Qt::UTC);
        }
    }
}
