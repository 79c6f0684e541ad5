#pragma once

#include <QString>

#include <exception>
#include <string>

namespace quorl {

// A failure of a call to the service, with the text the member sees.
class APIError : public std::exception
{
public:
    enum class Kind { Server, Transport, Unauthorized };

    static APIError server(const QString &code, const QString &message);
    static APIError transport(const QString &text);
    static APIError unauthorized();

    Kind kind() const { return m_kind; }
    QString code() const { return m_code; } // the service's reason; Server only
    QString text() const { return m_text; } // the message (Server) or the transport text
    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const APIError &other) const
    {
        return m_kind == other.m_kind && m_code == other.m_code && m_text == other.m_text;
    }

private:
    APIError(Kind kind, const QString &code, const QString &text);

    Kind m_kind;
    QString m_code;
    QString m_text;
    std::string m_what;
};

} // namespace quorl
