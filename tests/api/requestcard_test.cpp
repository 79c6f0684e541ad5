/*
 * Tests RequestCard in three parts: decoding a card frame through the shared edit table, equality
 * against id(), and expiry(). expiry() parses the expires_at text. When that text does not parse,
 * it falls back to 45 seconds after Clock::now() at the moment of each call. PinnedClock fixes
 * that clock for the length of one test so the fallback is predictable.
 */
#include "api/requestcard.h"

#include "api/clock.h"
#include "decodetable.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;

namespace {

// The type key has no field in RequestCard, and decoding ignores it.
const char cardJson[] = R"({
    "type": "request.card", "request_id": "r-1",
    "seeker": {"first_name": "Alan", "level": 2, "photo_url": "https://p/a.png", "tier": 1},
    "tags": ["python", "pandas"], "description_preview": "My dataframe is slow",
    "screenshot_summary": "A notebook", "estimated_minutes": 10, "rate": 2,
    "estimated_credits": 20, "expires_at": "2024-05-01T12:00:30.000Z"
})";

// Must match cardJson. The seeker is given as first name, level, photo URL and tier.
RequestCard card()
{
    return {QStringLiteral("r-1"),
            {QStringLiteral("Alan"), 2, QStringLiteral("https://p/a.png"), 1},
            {QStringLiteral("python"), QStringLiteral("pandas")},
            QStringLiteral("My dataframe is slow"),
            QStringLiteral("A notebook"),
            10,
            2,
            20,
            QStringLiteral("2024-05-01T12:00:30.000Z")};
}

// Pins the clock for one test.
class PinnedClock
{
public:
    // The lambda captures this, so Clock::now() reads m_now as it stands, and advance() is seen at
    // once.
    explicit PinnedClock(QDateTime now)
        : m_now(std::move(now))
    {
        Clock::setNowFunction([this] { return m_now; });
    }
    // Runs when the test's scope ends, so the pinned time does not reach later tests.
    ~PinnedClock() { Clock::setNowFunction({}); }
    // addSecs keeps the time spec, so a UTC pin stays UTC.
    void advance(int seconds) { m_now = m_now.addSecs(seconds); }

private:
    QDateTime m_now;
};

} // namespace

TEST(RequestCard, Decoding)
{
    // Screenshot summary and seeker photo are optional, while seeker tier and a whole-number
    // seeker level are required. Tags must be a string array and may be empty. An empty expires_at
    // is kept as text rather than treated as missing, and estimated credits must be whole.
    checkDecodeCases<RequestCard>(
        jsonObject(cardJson), card(),
        {
            {"as sent", {}},
            {"without screenshot summary",
             {{"screenshot_summary", nullptr}},
             nullptr,
             [](RequestCard &c) { c.screenshotSummary.reset(); }},
            {"seeker without tier", {{"seeker.tier", nullptr}}, "seeker.tier"},
            {"seeker without photo",
             {{"seeker.photo_url", nullptr}},
             nullptr,
             [](RequestCard &c) { c.seeker.photoUrl.reset(); }},
            {"seeker level as text", {{"seeker.level", R"("2")"}}, "seeker.level"},
            {"seeker null", {{"seeker", "null"}}, "seeker"},
            {"tags empty", {{"tags", "[]"}}, nullptr, [](RequestCard &c) { c.tags.clear(); }},
            {"tags holding null", {{"tags", R"(["python", null])"}}, "tags[1]"},
            {"tags null", {{"tags", "null"}}, "tags"},
            {"estimated credits fractional", {{"estimated_credits", "20.5"}}, "estimatedCredits"},
            {"expires at empty is kept",
             {{"expires_at", R"("")"}},
             nullptr,
             [](RequestCard &c) { c.expiresAt.clear(); }},
            {"expires at missing", {{"expires_at", nullptr}}, "expiresAt"},
            {"description preview missing",
             {{"description_preview", nullptr}},
             "descriptionPreview"},
        });
}

TEST(RequestCard, IdentityAndEquality)
{
    // id() follows the request id alone, so a card with another expiry keeps the same id while ==
    // still tells the two apart.
    RequestCard later = card();
    later.expiresAt = QStringLiteral("2024-05-01T12:01:00.000Z");
    EXPECT_EQ(later.id(), card().id());
    EXPECT_FALSE(later == card());

    RequestCard reordered = card();
    reordered.tags = QStringList{QStringLiteral("pandas"), QStringLiteral("python")};
    EXPECT_FALSE(reordered == card());

    RequestCard otherTier = card();
    otherTier.seeker.tier = 2;
    EXPECT_FALSE(otherTier == card());
    EXPECT_TRUE(card() == card());
}

TEST(RequestCard, ExpiryFollowsTheTimestampOrFortyFiveSecondsAfterEachRead)
{
    // The pin makes the fallback expiry a known value.
    PinnedClock clock(QDateTime(QDate(2030, 1, 1), QTime(9, 0), Qt::UTC));
    // Read once, so every fallback case below is measured from the same instant.
    const QDateTime now = Clock::now();
    // Timestamps with milliseconds and either Z or an offset convert to UTC, so 14:00:30.500+02:00
    // becomes 12:00:30.500 UTC. The form without milliseconds, empty text and non-date text all
    // take the fallback.
    const struct
    {
        const char *expiresAt;
        QDateTime expiry;
    } cases[] = {
        {"2024-05-01T12:00:30.000Z", QDateTime(QDate(2024, 5, 1), QTime(12, 0, 30), Qt::UTC)},
        {"2024-05-01T14:00:30.500+02:00",
         QDateTime(QDate(2024, 5, 1), QTime(12, 0, 30, 500), Qt::UTC)},
        {"2024-05-01T12:00:30Z", now.addSecs(45)},
        {"", now.addSecs(45)},
        {"soon", now.addSecs(45)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expiresAt);
        RequestCard offered = card();
        offered.expiresAt = QString::fromLatin1(c.expiresAt);
        EXPECT_EQ(offered.expiry(), c.expiry);
    }

    RequestCard unreadable = card();
    unreadable.expiresAt = QStringLiteral("2024-05-01T12:00:30Z");
    // After 10 seconds the same unreadable card reports now plus 55, so the fallback is recomputed
    // on each read, not remembered.
    clock.advance(10);
    EXPECT_EQ(unreadable.expiry(), now.addSecs(55));
    // A parseable timestamp does not move with the clock.
    EXPECT_EQ(card().expiry(), QDateTime(QDate(2024, 5, 1), QTime(12, 0, 30), Qt::UTC));
}
