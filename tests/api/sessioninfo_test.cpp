/*
 * Checks how SessionInfo and SessionEnded are read from the service's JSON, and when two
 * SessionInfo values compare equal. Each decoding test starts from one sent document and the value
 * it must give, then runs a table of edits through checkDecodeCases. An edit pairs a dotted key
 * path with replacement JSON text, or with nullptr where the case's name says the key is absent. A
 * case that names a field expects decoding to fail at that field. A case with an adjuster expects
 * success with the expected value changed by it, and the rest expect the unchanged value.
 */
#include "api/sessioninfo.h"

#include "api/sessionended.h"
#include "decodetable.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;

namespace {

// The document as sent: snake_case keys, a nested partner object and an optional livekit block,
// which session() below must match member for member.
const char sessionJson[] = R"({
    "session_id": "s-1", "role": "seeker",
    "other": {"id": "u-2", "first_name": "Grace", "level": 5, "photo_url": "https://p/g.png"},
    "rate": 2, "max_minutes": 30, "started_at": "2024-05-01T12:00:00.250Z",
    "livekit": {"url": "wss://lk.example", "token": "lk-token", "room": "room-1"}
})";

// The value sessionJson must decode to; the braces follow the member order of SessionInfo and of
// its nested partner and LiveKit parts.
SessionInfo session()
{
    return {QStringLiteral("s-1"),
            QStringLiteral("seeker"),
            {QStringLiteral("u-2"), QStringLiteral("Grace"), 5, QStringLiteral("https://p/g.png")},
            2,
            30,
            QStringLiteral("2024-05-01T12:00:00.250Z"),
            SessionInfo::LiveKit{QStringLiteral("wss://lk.example"), QStringLiteral("lk-token"),
                                 QStringLiteral("room-1")}};
}

const char endedJson[] = R"({"session_id": "s-1", "billed_minutes": 12, "credits": 24,
                             "ended_by": "u-2"})";

} // namespace

TEST(SessionInfo, Decoding)
{
    // Error paths name decoded fields in camel case (other.firstName, startedAt, maxMinutes) even
    // though the JSON keys are snake_case. For livekit, an absent key and an explicit null both
    // decode to no media, but a null token inside a present block fails. A fractional level or a
    // quoted rate fails rather than being converted. started_at is kept as text, so a value
    // without a fraction still decodes, although Timestamp::parse rejects that form.
    checkDecodeCases<SessionInfo>(
        jsonObject(sessionJson), session(),
        {
            {"as sent", {}},
            {"livekit absent",
             {{"livekit", nullptr}},
             nullptr,
             [](SessionInfo &s) { s.livekit.reset(); }},
            {"livekit null",
             {{"livekit", "null"}},
             nullptr,
             [](SessionInfo &s) { s.livekit.reset(); }},
            {"livekit without room", {{"livekit.room", nullptr}}, "livekit.room"},
            {"livekit token null", {{"livekit.token", "null"}}, "livekit.token"},
            {"livekit a string", {{"livekit", R"("wss://lk")"}}, "livekit"},
            {"other without first name", {{"other.first_name", nullptr}}, "other.firstName"},
            {"other without photo",
             {{"other.photo_url", "null"}},
             nullptr,
             [](SessionInfo &s) { s.other.photoUrl.reset(); }},
            {"other level fractional", {{"other.level", "5.5"}}, "other.level"},
            {"other missing", {{"other", nullptr}}, "other"},
            {"an empty role is kept",
             {{"role", R"("")"}},
             nullptr,
             [](SessionInfo &s) { s.role.clear(); }},
            {"started at without a fraction is kept as text",
             {{"started_at", R"("2024-05-01T12:00:00Z")"}},
             nullptr,
             [](SessionInfo &s) { s.startedAt = QStringLiteral("2024-05-01T12:00:00Z"); }},
            {"started at a number", {{"started_at", "1714564800"}}, "startedAt"},
            {"max minutes missing", {{"max_minutes", nullptr}}, "maxMinutes"},
            {"rate as text", {{"rate", R"("2")"}}, "rate"},
            {"the frame's type key is ignored", {{"type", R"("session.started")"}}},
        });
}

TEST(SessionInfo, Equality)
{
    // Each change alters one member, reaching into the partner and the optional livekit block;
    // each must, on its own, make the copy unequal to the original.
    const struct
    {
        const char *name;
        std::function<void(SessionInfo &)> change;
    } differences[] = {
        {"role", [](SessionInfo &s) { s.role = QStringLiteral("helper"); }},
        {"partner photo", [](SessionInfo &s) { s.other.photoUrl.reset(); }},
        {"partner level", [](SessionInfo &s) { s.other.level = 6; }},
        {"room", [](SessionInfo &s) { s.livekit->room = QStringLiteral("room-2"); }},
        {"no media", [](SessionInfo &s) { s.livekit.reset(); }},
        {"start", [](SessionInfo &s) { s.startedAt = QStringLiteral("2024-05-01T12:00:00.251Z"); }},
    };
    // Two separately built values must be equal, or every EXPECT_FALSE below would pass for the
    // wrong reason.
    EXPECT_TRUE(session() == session());
    for (const auto &d : differences) {
        SCOPED_TRACE(d.name);
        // A fresh copy on each pass keeps one change from carrying into the next, so each row
        // tests one difference alone.
        SessionInfo other = session();
        d.change(other);
        EXPECT_FALSE(other == session());
    }
}

TEST(SessionEnded, Decoding)
{
    // Expected value: session s-1, 12 billed minutes, 24 credits, ended by u-2. camelCase keys are
    // accepted in place of snake_case, and a whole-valued float such as 24.0 is accepted for an
    // integer count, while 12.5 fails. A null ended_by or a numeric session_id fails at its own
    // field.
    checkDecodeCases<SessionEnded>(
        jsonObject(endedJson), {QStringLiteral("s-1"), 12, 24, QStringLiteral("u-2")},
        {
            {"as sent", {}},
            {"camel-case keys", {{"billed_minutes", nullptr}, {"billedMinutes", "12"}}},
            {"billed minutes fractional", {{"billed_minutes", "12.5"}}, "billedMinutes"},
            {"credits whole-valued float", {{"credits", "24.0"}}},
            {"credits missing", {{"credits", nullptr}}, "credits"},
            {"ended by null", {{"ended_by", "null"}}, "endedBy"},
            {"session id a number", {{"session_id", "1"}}, "sessionId"},
        });
}
