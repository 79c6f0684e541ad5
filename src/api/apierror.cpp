/*
 * Builds each APIError kind through a named factory over one private constructor, which fixes the
 * what() text once from description().
 */
#include "api/apierror.h"

namespace quorl {

APIError::APIError(Kind kind, const QString &code, const QString &text)
    : m_kind(kind)
    , m_code(code)
    , m_text(text)
    , m_what(description().toStdString())
{
}

APIError APIError::server(const QString &code, const QString &message)
{
    return APIError(Kind::Server, code, message);
}

APIError APIError::transport(const QString &text)
{
    return APIError(Kind::Transport, QString(), text);
}

APIError APIError::unauthorized()
{
    return APIError(Kind::Unauthorized, QString(), QString());
}

QString APIError::description() const
{
    // Unauthorized keeps empty code and text, so the member sees a fixed sentence; the other kinds
    // show m_text.
    return m_kind == Kind::Unauthorized ? QStringLiteral("Not signed in.") : m_text;
}

} // namespace quorl
