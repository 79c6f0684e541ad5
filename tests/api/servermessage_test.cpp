/*
 * Tests ServerMessage::fromJson, which chooses a payload case from the string in the type key.
 * Small direct messages read each key on its own and leniently, taking a default when the key is
 * missing or mistyped. Record frames (request card, session started, session ended) decode the
 * whole frame strictly with the reader rules and give no message when a field fails. A type string
 * that matches no case yields Other carrying that text, while a missing or non-string type yields
 * no message at all.
 */
#include "api/servermessage.h"

#include "decodetable.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;

namespace {

using Status = ServerMessage::RequestStatus;

// The flat frame is itself the card. The seeker has no photo, there is no screenshot summary, and
// the priority key is unknown and ignored.
const char cardFrame[] = R"({"type": "request.card", "request_id": "r-1",
    "seeker": {"first_name": "Alan", "level": 2, "tier": 1}, "tags": ["sql"],
    "description_preview": "Slow query", "estimated_minutes": 5, "rate": 2,
    "estimated_credits": 10, "expires_at": "2024-05-01T12:00:30.000Z", "priority": "high"})";

const char sessionFrame[] = R"({"type": "session.started", "session_id": "s-1", "role": "helper",
    "other": {"id": "u-2", "first_name": "Grace", "level": 5}, "rate": 2, "max_minutes": 30,
    "started_at": "2024-05-01T12:00:00.250Z",
    "livekit": {"url": "wss://lk.example", "token": "t", "room": "room-1"}})";

const char endedFrame[] = R"({"type": "session.ended", "session_id": "s-1", "billed_minutes": 3,
    "credits": 6, "ended_by": "u-2"})";

// Must match cardFrame, with photo and screenshot summary absent.
RequestCard card()
{
    return {QStringLiteral("r-1"),
            {QStringLiteral("Alan"), 2, std::nullopt, 1},
            {QStringLiteral("sql")},
            QStringLiteral("Slow query"),
            std::nullopt,
            5,
            2,
            10,
            QStringLiteral("2024-05-01T12:00:30.000Z")};
}

// withMedia false gives the record that a frame with livekit absent or null decodes to.
SessionInfo session(bool withMedia = true)
{
    SessionInfo info{QStringLiteral("s-1"),
                     QStringLiteral("helper"),
                     {QStringLiteral("u-2"), QStringLiteral("Grace"), 5, std::nullopt},
                     2,
                     30,
                     QStringLiteral("2024-05-01T12:00:00.250Z"),
                     std::nullopt};
    if (withMedia)
        info.livekit = SessionInfo::LiveKit{QStringLiteral("wss://lk.example"), QStringLiteral("t"),
                                            QStringLiteral("room-1")};
    return info;
}

// A typed empty optional, so rows expecting no message sit beside payload values in one braced
// table.
std::optional<ServerMessage::Payload> none()
{
    return std::nullopt;
}

} // namespace

TEST(ServerMessage, DirectMessagesTakeDefaultsForMissingOrMistypedValues)
{
    const QString empty;
    const QString searching = QStringLiteral("searching");
    const QString manual = QStringLiteral("manual");
    // The defaults are empty notice text and, for request.status, an empty id, status searching,
    // count 0, levels 1 to 10 and no summary. Dismiss fields default to empty, availability to
    // false and manual, pong to false and credits to 0. A mistyped key takes its own default while
    // the others keep theirs, so total -5 with held "3" gives Credits{-5, 0}. Whole-valued doubles
    // count, so max 7.0 gives 7 and 1e1 gives 10. Keys must match exactly, so Text and requestId
    // are ignored.
    const struct
    {
        const char *frame;
        std::optional<ServerMessage::Payload> payload;
    } cases[] = {
        {R"({"type": "notice"})", ServerMessage::Notice{empty}},
        {R"({"type": "notice", "text": 5})", ServerMessage::Notice{empty}},
        {R"({"type": "notice", "text": null})", ServerMessage::Notice{empty}},
        {R"({"type": "notice", "text": "Back soon"})", ServerMessage::Notice{"Back soon"}},
        {R"({"type": "notice", "Text": "no key rule here"})", ServerMessage::Notice{empty}},

        {R"({"type": "request.status"})", Status{empty, searching, 0, 1, 10, std::nullopt}},
        {R"({"type": "request.status", "level_range": {"min": 3}})",
         Status{empty, searching, 0, 3, 10, std::nullopt}},
        {R"({"type": "request.status", "level_range": {"max": 7.0}})",
         Status{empty, searching, 0, 1, 7, std::nullopt}},
        {R"({"type": "request.status", "level_range": [3, 4]})",
         Status{empty, searching, 0, 1, 10, std::nullopt}},
        {R"({"type": "request.status", "level_range": {"min": "3", "max": 4.5}})",
         Status{empty, searching, 0, 1, 10, std::nullopt}},
        {R"({"type": "request.status", "request_id": "r-1", "status": "expired",
             "available_count": 4, "level_range": {"min": 2, "max": 6}, "summary": "Excel"})",
         Status{"r-1", "expired", 4, 2, 6, QStringLiteral("Excel")}},
        {R"({"type": "request.status", "request_id": 1, "status": null, "available_count": 2.5,
             "summary": 5})",
         Status{empty, searching, 0, 1, 10, std::nullopt}},
        {R"({"type": "request.status", "available_count": true, "summary": ""})",
         Status{empty, searching, 0, 1, 10, empty}},
        {R"({"type": "request.status", "requestId": "camel", "available_count": 1e1})",
         Status{empty, searching, 10, 1, 10, std::nullopt}},

        {R"({"type": "request.card.dismiss", "request_id": "r-1", "reason": "taken"})",
         ServerMessage::CardDismiss{"r-1", "taken"}},
        {R"({"type": "request.card.dismiss", "reason": ["taken"]})",
         ServerMessage::CardDismiss{empty, empty}},

        {R"({"type": "availability", "available": "yes"})",
         ServerMessage::Availability{false, manual}},
        {R"({"type": "availability", "available": 1, "mode": 2})",
         ServerMessage::Availability{false, manual}},
        {R"({"type": "availability", "available": true, "mode": "auto"})",
         ServerMessage::Availability{true, "auto"}},

        {R"({"type": "pong"})", ServerMessage::Pong{false}},
        {R"({"type": "pong", "available": true})", ServerMessage::Pong{true}},
        {R"({"type": "pong", "available": "true"})", ServerMessage::Pong{false}},

        {R"({"type": "credits.updated", "total": 12.5})", ServerMessage::Credits{0, 0}},
        {R"({"type": "credits.updated", "total": 12})", ServerMessage::Credits{12, 0}},
        {R"({"type": "credits.updated", "total": 12, "held": 3})", ServerMessage::Credits{12, 3}},
        {R"({"type": "credits.updated", "total": true, "held": 9223372036854775808})",
         ServerMessage::Credits{0, 0}},
        {R"({"type": "credits.updated", "total": -5, "held": "3"})", ServerMessage::Credits{-5, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        const std::optional<ServerMessage> message = ServerMessage::fromJson(jsonObject(c.frame));
        // Every frame here has a known type, so a message must come back.
        ASSERT_TRUE(message.has_value());
        // payload is a variant, and its index on failure shows which case was decoded instead.
        EXPECT_TRUE(message->payload == *c.payload) << "case " << message->payload.index();
    }
}

TEST(ServerMessage, TypeSelectsTheCase)
{
    // Type matching is exact and case-sensitive, so Pong, a leading space, request.card.dismissed,
    // auth.ok and the empty string all become Other with their text. A numeric, null, array or
    // missing type, or one under TYPE, gives no message.
    const struct
    {
        const char *frame;
        std::optional<ServerMessage::Payload> payload;
    } cases[] = {
        {R"({"type": "Pong"})", ServerMessage::Other{"Pong"}},
        {R"({"type": "auth.ok"})", ServerMessage::Other{"auth.ok"}},
        {R"({"type": ""})", ServerMessage::Other{""}},
        {R"({"type": "request.card.dismissed", "request_id": "r"})",
         ServerMessage::Other{"request.card.dismissed"}},
        {R"({"type": " notice"})", ServerMessage::Other{" notice"}},
        {R"({"type": 5})", none()},
        {R"({"type": null})", none()},
        {R"({"type": ["pong"]})", none()},
        {R"({"text": "no type"})", none()},
        {R"({})", none()},
        {R"({"TYPE": "pong"})", none()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        const std::optional<ServerMessage> message = ServerMessage::fromJson(jsonObject(c.frame));
        // ASSERT ends the test on a mismatch, so the dereference below is reached only when both
        // sides hold a value.
        ASSERT_EQ(message.has_value(), c.payload.has_value());
        if (message) {
            EXPECT_TRUE(message->payload == *c.payload);
        }
    }
}

TEST(ServerMessage, RecordFramesDecodeWholeAndStrictly)
{
    // The card is read from the frame's top level, so a frame with only its type, or with its card
    // under a card key, fails. A strict failure anywhere drops the whole message rather than
    // filling in defaults. Session livekit is optional, so absent or null gives session(false).
    // Credits of 6.0 still decode as the whole number 6.
    const QJsonObject cardObject = jsonObject(cardFrame);
    const QJsonObject sessionObject = jsonObject(sessionFrame);
    const QJsonObject endedObject = jsonObject(endedFrame);
    // Given positionally as session id, billed minutes, credits and ended by, matching endedFrame.
    SessionEnded ended{QStringLiteral("s-1"), 3, 6, QStringLiteral("u-2")};
    const struct
    {
        const char *name;
        QJsonObject frame;
        std::optional<ServerMessage::Payload> payload;
    } cases[] = {
        {"card", cardObject, card()},
        {"card frame without its fields", jsonObject(R"({"type": "request.card"})"), none()},
        {"card whose seeker lacks tier", edited(cardObject, "seeker.tier", nullptr), none()},
        {"card with tags holding a number", edited(cardObject, "tags", "[1]"), none()},
        {"card nested under a payload key", jsonObject(R"({"type": "request.card", "card": {}})"),
         none()},
        {"session", sessionObject, session()},
        {"session without livekit", edited(sessionObject, "livekit", nullptr), session(false)},
        {"session with livekit null", edited(sessionObject, "livekit", "null"), session(false)},
        {"session whose partner lacks a first name",
         edited(sessionObject, "other.first_name", nullptr), none()},
        {"session whose livekit lacks room", edited(sessionObject, "livekit.room", nullptr),
         none()},
        {"ended", endedObject, ended},
        {"ended with minutes as text", edited(endedObject, "billed_minutes", R"("3")"), none()},
        {"ended with whole-valued float credits", edited(endedObject, "credits", "6.0"), ended},
        {"ended without ended_by", edited(endedObject, "ended_by", nullptr), none()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ServerMessage> message = ServerMessage::fromJson(c.frame);
        ASSERT_EQ(message.has_value(), c.payload.has_value());
        if (message) {
            EXPECT_TRUE(message->payload == *c.payload);
        }
    }
}
