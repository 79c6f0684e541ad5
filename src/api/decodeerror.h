#pragma once

#include <QString>

#include <exception>
#include <string>

namespace quorl {

// A JSON answer or frame that does not fit its record. The text names the failing field by its
// path from the outermost record ("user.availability.tags[1]") and says what was wrong with it.
class DecodeError : public std::exception
{
public:
    DecodeError(QString path, QString reason)
        : m_path(std::move(path))
        , m_reason(std::move(reason))
        , m_what((m_path.isEmpty() ? m_reason : m_path + QStringLiteral(": ") + m_reason)
                     .toStdString())
    {
    }

    const char *what() const noexcept override { return m_what.c_str(); }
    QString path() const { return m_path; }
    QString reason() const { return m_reason; }

    // The same failure seen from the record that holds the failing one under `field`.
    DecodeError inside(const QString &field) const
    {
        return {m_path.isEmpty() ? field : field + QLatin1Char('.') + m_path, m_reason};
    }

private:
    QString m_path;
    QString m_reason;
    std::string m_what;
};

} // namespace quorl
