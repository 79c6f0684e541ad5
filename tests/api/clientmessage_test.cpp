/*
 * Checks that each ClientMessage factory builds a JSON object with exactly the expected keys and
 * values. It also checks that text() serialises that same object as one line of compact UTF-8 that
 * parses back to an equal object.
 */
#include "api/clientmessage.h"

#include "decodetable.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;

TEST(ClientMessage, JsonAndTextHoldExactlyTheMessageKeys)
{
    // The auth token holds an escaped quote and a non-ASCII letter, so escaping and encoding must
    // survive the round trip through text().
    const struct
    {
        const char *name;
        ClientMessage message;
        const char *json;
    } cases[] = {
        {"auth", ClientMessage::auth(QStringLiteral("tok\"en é")),
         R"({"type": "auth", "access": "tok\"en é"})"},
        {"available", ClientMessage::availabilitySet(true, QStringLiteral("manual")),
         R"({"type": "availability.set", "available": true, "mode": "manual"})"},
        {"unavailable", ClientMessage::availabilitySet(false, QStringLiteral("manual")),
         R"({"type": "availability.set", "available": false, "mode": "manual"})"},
        {"ping", ClientMessage::ping(), R"({"type": "ping"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject expected = jsonObject(c.json);
        EXPECT_EQ(c.message.json(), expected);

        const QByteArray text = c.message.text();
        // The text must stay on a single line, which an indented serialisation would break.
        EXPECT_FALSE(text.contains('\n'));
        QJsonParseError error;
        const QJsonDocument parsed = QJsonDocument::fromJson(text, &error);
        // ASSERT ends the test if the text is not valid JSON, so an empty parsed object is never
        // compared.
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        EXPECT_EQ(parsed.object(), expected);
    }
}

TEST(ClientMessage, TextIsCompactUtf8)
{
    // Only lengths are compared against a reference with no spaces, so any added whitespace fails
    // the check whatever order the keys come out in.
    EXPECT_EQ(
        ClientMessage::availabilitySet(false, QStringLiteral("manual")).text().size(),
        QByteArray(R"({"available":false,"mode":"manual","type":"availability.set"})").size());
    EXPECT_TRUE(ClientMessage::auth(QStringLiteral("é")).text().contains("\xC3\xA9"));
}
