#include "grants.h"

#include "api/crypto.h"

namespace quorl::local {

namespace {

using namespace std::chrono_literals;

// Long enough for a person to finish the provider's pages.
constexpr auto codeLifetime = 5min;

} // namespace

Grants::Grants(std::chrono::milliseconds accessLifetime)
    : m_accessLifetime(accessLifetime)
{
}

QString Grants::issueCode(const QString &nonce)
{
    const auto now = Clock::now();
    m_codes.removeIf(
        [now](const auto &entry) { return now - entry.value().issued > codeLifetime; });
    const QString code = Crypto::randomToken(24);
    m_codes.insert(code, {nonce, now});
    return code;
}

std::optional<Grants::Pair> Grants::exchange(const QString &code, const QString &nonce)
{
    const auto found = m_codes.constFind(code);
    if (found == m_codes.constEnd())
        return std::nullopt;
    const Code spent = *found;
    m_codes.erase(found);
    if (spent.nonce != nonce || Clock::now() - spent.issued > codeLifetime)
        return std::nullopt;
    return issue(m_nextId++);
}

std::optional<Grants::Pair> Grants::refresh(const QString &refreshToken)
{
    for (const Grant &grant : std::as_const(m_grants)) {
        if (grant.pair.refresh == refreshToken)
            return issue(grant.pair.id);
    }
    return std::nullopt;
}

std::optional<quint64> Grants::revoke(const QString &refreshToken)
{
    for (qsizetype i = 0; i < m_grants.size(); ++i) {
        if (m_grants[i].pair.refresh == refreshToken)
            return m_grants.takeAt(i).pair.id;
    }
    return std::nullopt;
}

std::optional<quint64> Grants::grantOf(const QString &accessToken) const
{
    for (const Grant &grant : m_grants) {
        if (grant.pair.access == accessToken)
            return Clock::now() - grant.accessIssued < m_accessLifetime
                ? std::optional(grant.pair.id)
                : std::nullopt;
    }
    return std::nullopt;
}

bool Grants::isLive(quint64 id) const
{
    return std::any_of(m_grants.cbegin(), m_grants.cend(),
                       [id](const Grant &grant) { return grant.pair.id == id; });
}

// A new pair for the grant `id`, replacing the one it had.
Grants::Pair Grants::issue(quint64 id)
{
    m_grants.removeIf([id](const Grant &grant) { return grant.pair.id == id; });
    Grant grant{{id, Crypto::randomToken(32), Crypto::randomToken(32)}, Clock::now()};
    m_grants.append(grant);
    return grant.pair;
}

} // namespace quorl::local
