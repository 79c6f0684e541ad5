#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace quorl::local {

// The sign-in codes the start page hands out and the token pairs they are exchanged for. A code
// is good once, for a few minutes, and only with the nonce it was issued for; a refresh hands out
// a new pair and retires the old one; a sign-out revokes the pair.
class Grants
{
public:
    using Clock = std::chrono::steady_clock;

    struct Pair
    {
        quint64 id = 0; // stays the same through refreshes
        QString access;
        QString refresh;
    };

    explicit Grants(std::chrono::milliseconds accessLifetime);

    std::chrono::milliseconds accessLifetime() const { return m_accessLifetime; }

    QString issueCode(const QString &nonce);
    // Spends the code whatever the outcome; none for an unknown, spent or stale code or another
    // nonce.
    std::optional<Pair> exchange(const QString &code, const QString &nonce);
    // None for a token that is unknown, already used or revoked.
    std::optional<Pair> refresh(const QString &refreshToken);
    // The pair the refresh token belonged to, now revoked.
    std::optional<quint64> revoke(const QString &refreshToken);
    // The live pair whose current, unexpired access token this is.
    std::optional<quint64> grantOf(const QString &accessToken) const;
    bool isLive(quint64 id) const;

private:
    struct Code
    {
        QString nonce;
        Clock::time_point issued;
    };
    struct Grant
    {
        Pair pair;
        Clock::time_point accessIssued;
    };

    Pair issue(quint64 id);

    std::chrono::milliseconds m_accessLifetime;
    QHash<QString, Code> m_codes;
    QList<Grant> m_grants;
    quint64 m_nextId = 1;
};

} // namespace quorl::local
