#pragma once

#include <QString>

#include <stdexcept>

namespace quorl {

// A room operation that failed; `description()` is the text shown to the member.
class RoomError : public std::runtime_error
{
public:
    explicit RoomError(const QString &description)
        : std::runtime_error(description.toStdString())
        , m_description(description)
    {
    }

    QString description() const { return m_description; }

private:
    QString m_description;
};

} // namespace quorl
