#pragma once

#include "api/sessionended.h"
#include "api/sessioninfo.h"

#include <QString>

#include <optional>
#include <variant>

namespace quorl {

// Where the help flow stands. Two phases are equal when their case and every payload field are.
class Phase
{
public:
    struct Idle
    {
        bool operator==(const Idle &) const = default;
    };

    // This member's help request is open; `text` is the status line of the search.
    struct Searching
    {
        QString requestId;
        QString text;
        std::optional<QString> summary;
        bool operator==(const Searching &) const = default;
    };

    struct InSession
    {
        SessionInfo info;
        bool operator==(const InSession &) const = default;
    };

    // A session has ended and waits for a rating; `role` is this member's role in it.
    struct Ended
    {
        SessionEnded ended;
        QString role;
        bool operator==(const Ended &) const = default;
    };

    Phase() = default;

    static Phase idle() { return Phase(Idle{}); }
    static Phase searching(const QString &requestId, const QString &text,
                           const std::optional<QString> &summary)
    {
        return Phase(Searching{requestId, text, summary});
    }
    static Phase inSession(const SessionInfo &info) { return Phase(InSession{info}); }
    static Phase ended(const SessionEnded &ended, const QString &role)
    {
        return Phase(Ended{ended, role});
    }

    bool isIdle() const { return std::holds_alternative<Idle>(m_value); }
    // The payload of the phase's case, or null when the phase is another case.
    const Searching *asSearching() const { return std::get_if<Searching>(&m_value); }
    const InSession *asInSession() const { return std::get_if<InSession>(&m_value); }
    const Ended *asEnded() const { return std::get_if<Ended>(&m_value); }

    bool operator==(const Phase &) const = default;

private:
    using Value = std::variant<Idle, Searching, InSession, Ended>;

    explicit Phase(Value value)
        : m_value(std::move(value))
    {
    }

    Value m_value;
};

} // namespace quorl
