/*
 * Checks Crypto::randomToken: how long a token is for a byte count, its alphabet, that two calls
 * differ, and that a negative count throws.
 */
#include "api/crypto.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace quorl;

TEST(CryptoRandomToken, LengthIsFourThirdsOfTheBytesRoundedUpInTheUrlSafeAlphabet)
{
    const struct
    {
        int bytes;
        qsizetype length;
    } cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {24, 32}, {100, 134}};
    // Letters, digits, '_' and '-' only, so '+', '/' and '=' padding all fail the match.
    const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]*$"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        const QString token = Crypto::randomToken(c.bytes);
        EXPECT_EQ(token.size(), c.length);
        EXPECT_TRUE(urlSafe.match(token).hasMatch()) << token.toStdString();
    }
}

TEST(CryptoRandomToken, TwoCallsDiffer)
{
    EXPECT_NE(Crypto::randomToken(24), Crypto::randomToken(24));
}

TEST(CryptoRandomToken, NegativeCountIsRefused)
{
    EXPECT_THROW(Crypto::randomToken(-1), std::invalid_argument);
}
