/*
 * Tests decoding of Me from a JSON object. A complete snake-case profile and the Me value it must
 * decode to form a baseline. checkDecodeCases applies small edits to that baseline and expects
 * either a failure at a named field path or the baseline record with one change. Further tests
 * cover the key-spelling rule, a camel-case profile that leaves optional parts out, equality of Me
 * values, and the text of a failure message.
 */
#include "api/me.h"

#include "api/decodeerror.h"
#include "api/jsonreader.h"
#include "decodetable.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;

namespace {

// Every field is present, including the optional ones and the nested availability record, so each
// edit takes the profile away from a complete state by exactly what it names.
const char profileJson[] = R"({
    "id": "u-1", "display_name": "Ada Lovelace", "first_name": "Ada",
    "photo_url": "https://photos.example/ada.png", "tagline": "Engines", "email": "ada@example.org",
    "email_verified": true, "rating": 4.5, "level": 3, "verification_tier": 2,
    "credits": {"total": 120, "held": 20},
    "availability": {"available": true, "mode": "manual", "tags": ["python", "llm"],
                     "max_session_minutes": 30}
})";

// The values are given positionally in the order Me takes them, so a change to Me's members needs
// this list changed to match.
Me profile()
{
    return {QStringLiteral("u-1"),
            QStringLiteral("Ada Lovelace"),
            QStringLiteral("Ada"),
            QStringLiteral("https://photos.example/ada.png"),
            QStringLiteral("Engines"),
            QStringLiteral("ada@example.org"),
            true,
            4.5,
            3,
            2,
            {120, 20},
            Me::Availability{true, QStringLiteral("manual"), {"python", "llm"}, 30}};
}

} // namespace

TEST(Me, DecodesTheFullProfile)
{
    // Comparison uses == inside EXPECT_TRUE, so a mismatch reports only that the records differ.
    EXPECT_TRUE(Me::fromJson(jsonObject(profileJson)) == profile());
}

// Availability may be absent or null, giving no value, but once present it must be an object with
// available and tags, so {} fails at availability.available. Tags must be an array of strings and
// may be empty. Optional text fields accept absent or null yet refuse other types, and an empty
// string stays present. Whole numbers must fit qint64, a whole rating decodes as a double, and 1
// or "true" are not booleans. Unknown keys are ignored at every depth.
TEST(Me, PresenceAndTypesOfEachField)
{
    // Each entry gives a name, edits on dotted JSON keys (nullptr removes the key), and the
    // expected failure path or nullptr, plus a change turning profile() into the expected record.
    // Failure paths use field names, so max_session_minutes fails as
    // availability.maxSessionMinutes.
    checkDecodeCases<Me>(
        jsonObject(profileJson), profile(),
        {
            {"availability absent",
             {{"availability", nullptr}},
             nullptr,
             [](Me &m) { m.availability.reset(); }},
            {"availability null",
             {{"availability", "null"}},
             nullptr,
             [](Me &m) { m.availability.reset(); }},
            {"availability empty object", {{"availability", "{}"}}, "availability.available"},
            {"availability not an object", {{"availability", "true"}}, "availability"},
            {"availability without tags", {{"availability.tags", nullptr}}, "availability.tags"},
            {"tags null", {{"availability.tags", "null"}}, "availability.tags"},
            {"tags empty",
             {{"availability.tags", "[]"}},
             nullptr,
             [](Me &m) { m.availability->tags.clear(); }},
            {"tags holding a number",
             {{"availability.tags", R"(["a", 1])"}},
             "availability.tags[1]"},
            {"tags as one string", {{"availability.tags", R"("a")"}}, "availability.tags"},
            {"mode mistyped", {{"availability.mode", "1"}}, "availability.mode"},
            {"max minutes fractional",
             {{"availability.max_session_minutes", "30.5"}},
             "availability.maxSessionMinutes"},
            {"first name null",
             {{"first_name", "null"}},
             nullptr,
             [](Me &m) { m.firstName.reset(); }},
            {"first name absent",
             {{"first_name", nullptr}},
             nullptr,
             [](Me &m) { m.firstName.reset(); }},
            {"first name a number", {{"first_name", "5"}}, "firstName"},
            {"empty optional text stays present",
             {{"tagline", R"("")"}},
             nullptr,
             [](Me &m) { m.tagline = QString(); }},
            {"photo, tagline and email absent",
             {{"photo_url", nullptr}, {"tagline", "null"}, {"email", nullptr}},
             nullptr,
             [](Me &m) {
                 // Removing a key and setting it to null both leave the optional empty, so these
                 // three resets cover both forms.
                 m.photoUrl.reset();
                 m.tagline.reset();
                 m.email.reset();
             }},
            {"email an object", {{"email", "{}"}}, "email"},
            {"id missing", {{"id", nullptr}}, "id"},
            {"id a number", {{"id", "7"}}, "id"},
            {"display name null", {{"display_name", "null"}}, "displayName"},
            {"rating whole", {{"rating", "4"}}, nullptr, [](Me &m) { m.rating = 4.0; }},
            {"rating as text", {{"rating", R"("4.5")"}}, "rating"},
            {"rating a boolean", {{"rating", "true"}}, "rating"},
            {"level fractional", {{"level", "3.5"}}, "level"},
            {"level 3.0", {{"level", "3.0"}}, nullptr, [](Me &m) { m.level = 3; }},
            {"level 1e2", {{"level", "1e2"}}, nullptr, [](Me &m) { m.level = 100; }},
            {"level largest int64",
             {{"level", "9223372036854775807"}},
             nullptr,
             [](Me &m) { m.level = std::numeric_limits<qint64>::max(); }},
            {"level smallest int64",
             {{"level", "-9223372036854775808"}},
             nullptr,
             [](Me &m) { m.level = std::numeric_limits<qint64>::min(); }},
            {"level 2^53+1 kept exactly",
             {{"level", "9007199254740993"}},
             nullptr,
             [](Me &m) { m.level = 9007199254740993; }},
            {"level 2^63", {{"level", "9223372036854775808"}}, "level"},
            {"level a boolean", {{"level", "true"}}, "level"},
            {"level as text", {{"level", R"("3")"}}, "level"},
            {"email verified 1", {{"email_verified", "1"}}, "emailVerified"},
            {"email verified as text", {{"email_verified", R"("true")"}}, "emailVerified"},
            {"email verified false",
             {{"email_verified", "false"}},
             nullptr,
             [](Me &m) { m.emailVerified = false; }},
            {"verification tier missing", {{"verification_tier", nullptr}}, "verificationTier"},
            {"credits missing", {{"credits", nullptr}}, "credits"},
            {"credits an array", {{"credits", "[120, 20]"}}, "credits"},
            {"held missing", {{"credits.held", nullptr}}, "credits.held"},
            {"total fractional", {{"credits.total", "1.5"}}, "credits.total"},
            {"extra keys at every level",
             {{"surprise", R"({"nested": [1, null]})"},
              {"credits.currency", R"("EUR")"},
              {"availability.type", R"("availability")"}},
             nullptr},
        });
}

// Snake keys in any letter case, or with doubled underscores, reach their field, nested ones
// included. A key differing only in case, an all-lower-case key, or one with a leading or trailing
// underscore converts to another name and leaves the field missing. When the field's own spelling
// is present it wins over the snake key, even holding null, and then fails as null rather than
// falling back.
TEST(Me, KeyRule)
{
    checkDecodeCases<Me>(
        jsonObject(profileJson), profile(),
        {
            {"camel-case keys",
             {{"display_name", nullptr}, {"displayName", R"("Ada Lovelace")"}},
             nullptr},
            {"upper-case snake key",
             {{"display_name", nullptr}, {"DISPLAY_NAME", R"("Ada Lovelace")"}},
             nullptr},
            {"mixed-case snake key",
             {{"display_name", nullptr}, {"Display_Name", R"("Ada Lovelace")"}},
             nullptr},
            {"doubled underscore",
             {{"display_name", nullptr}, {"display__name", R"("Ada Lovelace")"}},
             nullptr},
            {"nested snake key upper case",
             {{"availability.max_session_minutes", nullptr},
              {"availability.MAX_SESSION_MINUTES", "30"}},
             nullptr},
            {"differs only in case",
             {{"display_name", nullptr}, {"DisplayName", R"("Ada Lovelace")"}},
             "displayName"},
            {"all lower case",
             {{"display_name", nullptr}, {"displayname", R"("Ada Lovelace")"}},
             "displayName"},
            {"leading underscore kept",
             {{"display_name", nullptr}, {"_display_name", R"("Ada")"}},
             "displayName"},
            {"trailing underscore kept",
             {{"display_name", nullptr}, {"display_name_", R"("Ada")"}},
             "displayName"},
            {"leading underscore on a plain key", {{"id", nullptr}, {"_id", R"("u-1")"}}, "id"},
            {"camel-case spelling wins over snake case",
             {{"displayName", R"("Ada L.")"}},
             nullptr,
             [](Me &m) { m.displayName = QStringLiteral("Ada L."); }},
            {"a null under the field's own spelling still wins",
             {{"displayName", "null"}},
             "displayName"},
        });
}

TEST(Me, CamelCaseProfileDecodes)
{
    // These keys are already field names, so the key rule passes them unchanged. First name,
    // tagline, email and availability are left out and decode as empty.
    const Me me = Me::fromJson(jsonObject(R"({
        "id": "u-1", "displayName": "Ada", "photoUrl": "p", "emailVerified": false, "rating": 0,
        "level": 1, "verificationTier": 0, "credits": {"total": 0, "held": 0}})"));
    EXPECT_EQ(me.displayName, QStringLiteral("Ada"));
    EXPECT_EQ(me.photoUrl, QStringLiteral("p"));
    EXPECT_FALSE(me.emailVerified);
    EXPECT_FALSE(me.availability.has_value());
}

TEST(Me, Equality)
{
    // == compares every field, so tag order matters, and an empty QString is not equal to an
    // absent optional. A reset availability or first name also differs from a present one.
    const struct
    {
        const char *name;
        std::function<void(Me &)> change;
        bool equal;
    } cases[] = {
        {"unchanged", [](Me &) {}, true},
        {"tags in another order",
         [](Me &m) {
             m.availability->tags = QStringList{"llm", "python"};
         },
         false},
        {"held credits differ", [](Me &m) { m.credits.held = 21; }, false},
        {"total credits differ", [](Me &m) { m.credits.total = 0; }, false},
        {"empty versus present availability", [](Me &m) { m.availability.reset(); }, false},
        {"empty versus present optional text", [](Me &m) { m.firstName.reset(); }, false},
        {"empty text versus no text", [](Me &m) { m.tagline = QString(); }, false},
        {"rating differs", [](Me &m) { m.rating = 4.25; }, false},
        {"mode differs", [](Me &m) { m.availability->mode = QStringLiteral("auto"); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Me other = profile();
        c.change(other);
        // Both directions are checked, so equality must be symmetric.
        EXPECT_EQ(other == profile(), c.equal);
        EXPECT_EQ(profile() == other, c.equal);
    }
}

TEST(Me, FailureTextNamesThePath)
{
    try {
        // The edit replaces tags with an array whose element at index 1 is a number, so the
        // failure path ends in [1].
        Me::fromJson(edited(jsonObject(profileJson), "availability.tags", R"(["a", 1])"));
        FAIL() << "decoded";
    } catch (const DecodeError &error) {
        EXPECT_STREQ(error.what(), "availability.tags[1]: expected a string");
    }
}
