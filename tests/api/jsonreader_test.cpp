/*
 * Exercises JsonReader through five checks: the rule that turns a JSON key into a field name,
 * which key wins when two spellings reach one field, and conversion of JSON numbers to whole
 * 64-bit integers. It also checks that a body which is not exactly one object is refused, and
 * which path and reason each failed read reports. Me::Credits serves as a small record that the
 * decode calls can target.
 */
#include "api/jsonreader.h"

#include "api/me.h"
#include "decodetable.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;

TEST(JsonReader, KeyRule)
{
    // Going by the table, underscore runs between two other characters are dropped and the
    // following character is upper-cased, with the rest lower-cased. Leading and trailing
    // underscores stay, and a key with no inner underscore is returned unchanged, so DisplayName
    // keeps its capital and a1stPlace shows that a digit after an underscore is left as it is.
    const struct
    {
        const char *key;
        const char *field;
    } cases[] = {
        {"display_name", "displayName"},
        {"max_session_minutes", "maxSessionMinutes"},
        {"available_count_in_window", "availableCountInWindow"},
        {"DISPLAY_NAME", "displayName"},
        {"dIsPlAy_nAmE", "displayName"},
        {"displayName", "displayName"},
        {"DisplayName", "DisplayName"},
        {"id", "id"},
        {"_leading", "_leading"},
        {"trailing_", "trailing_"},
        {"__both__", "__both__"},
        {"_display_name", "_displayName"},
        {"display_name_", "displayName_"},
        {"__a__b__", "__aB__"},
        {"display__name", "displayName"},
        {"a_1st_place", "a1stPlace"},
        {"", ""},
        {"_", "_"},
        {"___", "___"},
        {"été_ça_va", "étéÇaVa"},
        {"x_\xF0\x90\x90\xA8y", "x\xF0\x90\x90\x80y"}, // a letter outside the BMP is capitalised
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // Both sides go through fromUtf8, so non-ASCII keys are compared as text rather than as
        // bytes.
        EXPECT_EQ(JsonReader::convertKey(QString::fromUtf8(c.key)), QString::fromUtf8(c.field));
    }
}

TEST(JsonReader, TwoSpellingsOfOneField)
{
    // The key spelled exactly as the field wins wherever it sits in the text. Otherwise the first
    // key in QJsonObject's sorted order wins: upper-case letters sort before lower-case, and '_'
    // sorts before 'n', so display__name beats display_name.
    const struct
    {
        const char *json;
        const char *winner;
    } cases[] = {
        {R"({"display_name": "snake", "displayName": "camel"})", "camel"},
        {R"({"displayName": "camel", "display_name": "snake"})", "camel"},
        // Neither is spelled as the field: the first in the object's (sorted) key order wins.
        {R"({"display_name": "lower", "DISPLAY_NAME": "upper"})", "upper"},
        {R"({"display__name": "double", "display_name": "single"})", "double"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(JsonReader(jsonObject(c.json)).text("displayName"), QString::fromUtf8(c.winner));
    }
}

TEST(JsonReader, WholeNumbers)
{
    // Only JSON numbers whose value is exactly a whole number inside qint64 are accepted, so 3.0,
    // 1e2 and -0.0 pass while 3.5 and 1e-1 fail. 9007199254740993 (2^53+1) must come back exact,
    // which a double cannot hold. 2^63 and -9.3e18 lie out of range, and booleans, null, strings,
    // arrays and objects all give nullopt.
    const struct
    {
        const char *json;
        std::optional<qint64> value;
    } cases[] = {
        {"0", 0},
        {"-0.0", 0},
        {"1", 1},
        {"3.0", 3},
        {"1e2", 100},
        {"-42", -42},
        {"9007199254740993", 9007199254740993},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"3.5", std::nullopt},
        {"1e-1", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"-9.3e18", std::nullopt},
        {"1e300", std::nullopt},
        {"true", std::nullopt},
        {"false", std::nullopt},
        {"null", std::nullopt},
        {R"("1")", std::nullopt},
        {"[1]", std::nullopt},
        {R"({"a": 1})", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(JsonReader::toInteger(jsonValue(c.json)), c.value);
    }
}

TEST(JsonReader, BodiesThatAreNotObjectsFail)
{
    // Empty or blank text, arrays, scalars, an unterminated object, trailing text and a trailing
    // comma must each throw DecodeError rather than yield a record.
    const char *const bodies[]
        = {"", "   ", "[]", "[{}]", "\"text\"", "42", "null", "{", "{}x", "{\"a\":1,}"};
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_THROW(JsonReader::decode<Me::Credits>(body), DecodeError);
    }
}

TEST(JsonReader, DecodesAWholeBody)
{
    // Unknown keys such as x are ignored, even when their value is null.
    const auto credits = JsonReader::decode<Me::Credits>(R"({"total": 5, "held": 1, "x": null})");
    EXPECT_EQ(credits, (Me::Credits{5, 1}));
    try {
        // A required key that is absent fails with the field name as path and missing as reason.
        JsonReader::decode<Me::Credits>(R"({"total": 5})");
        FAIL() << "decoded";
    } catch (const DecodeError &error) {
        EXPECT_EQ(error.path(), QStringLiteral("held"));
        EXPECT_EQ(error.reason(), QStringLiteral("missing"));
    }
}

TEST(JsonReader, FailureReasons)
{
    // Each key holds a value of a type that the read in the matching case below refuses.
    const QJsonObject object
        = jsonObject(R"({"n": null, "s": "x", "b": true, "d": 1.5, "a": [1]})");
    const JsonReader reader(object);
    // what() is the path, a colon and the reason. A null value reports null, not missing.
    // optionalText still refuses a wrong type. A list element failure adds its index in brackets
    // to the path.
    const struct
    {
        const char *name;
        std::function<void()> read;
        const char *what;
    } cases[] = {
        {"missing", [&] { reader.text("absent"); }, "absent: missing"},
        {"null", [&] { reader.text("n"); }, "n: null"},
        {"text", [&] { reader.text("b"); }, "b: expected a string"},
        {"optional text", [&] { reader.optionalText("d"); }, "d: expected a string"},
        {"boolean", [&] { reader.boolean("s"); }, "s: expected true or false"},
        {"integer", [&] { reader.integer("d"); }, "d: expected a whole number"},
        {"number", [&] { reader.number("b"); }, "b: expected a number"},
        {"list", [&] { reader.textList("s"); }, "s: expected an array"},
        {"list element", [&] { reader.textList("a"); }, "a[0]: expected a string"},
        {"record", [&] { reader.record<Me::Credits>("a"); }, "a: expected an object"},
        {"optional record", [&] { reader.optionalRecord<Me::Credits>("s"); },
         "s: expected an object"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.read();
            // Reaching this line means the read returned normally, which fails the case.
            ADD_FAILURE() << "no failure";
        } catch (const DecodeError &error) {
            EXPECT_STREQ(error.what(), c.what);
        }
    }
}
