#include "api/availabilityresponse.h"
#include "api/createrequestresponse.h"
#include "api/exchangeresponse.h"
#include "api/refreshresponse.h"
#include "api/statsresponse.h"

#include "decodetable.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;

namespace {

const char exchangeJson[] = R"({
    "access": "acc", "refresh": "ref", "expires_in": 900,
    "user": {"id": "u-1", "display_name": "Ada", "email_verified": false, "rating": 5,
             "level": 1, "verification_tier": 0, "credits": {"total": 10, "held": 0},
             "availability": {"available": false, "mode": "manual", "tags": [],
                              "max_session_minutes": 20}}
})";

} // namespace

TEST(AnswerRecords, DecodeTheirExamples)
{
    const ExchangeResponse exchange = ExchangeResponse::fromJson(jsonObject(exchangeJson));
    EXPECT_EQ(exchange.access, QStringLiteral("acc"));
    EXPECT_EQ(exchange.refresh, QStringLiteral("ref"));
    EXPECT_EQ(exchange.expiresIn, 900);
    EXPECT_EQ(exchange.user.displayName, QStringLiteral("Ada"));
    EXPECT_EQ(exchange.user.rating, 5.0);
    EXPECT_EQ(exchange.user.availability->maxSessionMinutes, 20);

    const RefreshResponse refresh = RefreshResponse::fromJson(
        jsonObject(R"({"access": "a2", "refresh": "r2", "expires_in": 60, "user": 5})"));
    EXPECT_EQ(refresh.access, QStringLiteral("a2"));
    EXPECT_EQ(refresh.refresh, QStringLiteral("r2"));
    EXPECT_EQ(refresh.expiresIn, 60);

    const AvailabilityResponse availability = AvailabilityResponse::fromJson(jsonObject(
        R"({"available": true, "mode": "manual", "tags": ["go"], "max_session_minutes": 45})"));
    EXPECT_TRUE(availability.available);
    EXPECT_EQ(availability.mode, QStringLiteral("manual"));
    EXPECT_EQ(availability.tags, QStringList{QStringLiteral("go")});
    EXPECT_EQ(availability.maxSessionMinutes, 45);

    const StatsResponse stats = StatsResponse::fromJson(
        jsonObject(R"({"available_count_in_window": 7, "window": {"min": 2, "max": 4.5}})"));
    EXPECT_EQ(stats.availableCountInWindow, 7);
    EXPECT_EQ(stats.window.min, 2.0);
    EXPECT_EQ(stats.window.max, 4.5);

    const CreateRequestResponse created = CreateRequestResponse::fromJson(
        jsonObject(R"({"request_id": "r-9", "status": "searching"})"));
    EXPECT_EQ(created.requestId, QStringLiteral("r-9"));
    EXPECT_EQ(created.status, QStringLiteral("searching"));
}

TEST(AnswerRecords, Failures)
{
    const QJsonObject exchange = jsonObject(exchangeJson);
    const struct
    {
        const char *name;
        std::optional<QString> path;
        const char *expected;
    } cases[] = {
        {"exchange whose user fails",
         failurePath<ExchangeResponse>(edited(exchange, "user.credits.held", nullptr)),
         "user.credits.held"},
        {"exchange whose user's tags hold a number",
         failurePath<ExchangeResponse>(edited(exchange, "user.availability.tags", "[1]")),
         "user.availability.tags[0]"},
        {"exchange without user", failurePath<ExchangeResponse>(edited(exchange, "user", nullptr)),
         "user"},
        {"exchange with fractional expiry",
         failurePath<ExchangeResponse>(edited(exchange, "expires_in", "1.5")), "expiresIn"},
        {"refresh with a null token",
         failurePath<RefreshResponse>(
             jsonObject(R"({"access": "a", "refresh": null, "expires_in": 1})")),
         "refresh"},
        {"availability without tags",
         failurePath<AvailabilityResponse>(
             jsonObject(R"({"available": true, "mode": "manual", "max_session_minutes": 1})")),
         "tags"},
        {"availability with 0 for false",
         failurePath<AvailabilityResponse>(jsonObject(
             R"({"available": 0, "mode": "manual", "tags": [], "max_session_minutes": 1})")),
         "available"},
        {"stats without window",
         failurePath<StatsResponse>(jsonObject(R"({"available_count_in_window": 3})")), "window"},
        {"stats window without max",
         failurePath<StatsResponse>(
             jsonObject(R"({"available_count_in_window": 3, "window": {"min": 1}})")),
         "window.max"},
        {"stats window bound as text",
         failurePath<StatsResponse>(
             jsonObject(R"({"available_count_in_window": 3, "window": {"min": 1, "max": "9"}})")),
         "window.max"},
        {"create request without status",
         failurePath<CreateRequestResponse>(jsonObject(R"({"request_id": "r"})")), "status"},
        {"create request with a numeric id",
         failurePath<CreateRequestResponse>(jsonObject(R"({"request_id": 5, "status": "s"})")),
         "requestId"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.path, QString::fromLatin1(c.expected));
    }
}
