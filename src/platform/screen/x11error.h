#pragma once

#include <stdexcept>
#include <string>

namespace quorl {

// A request the X server refused, or a connection it did not accept. `code()` is the X error code
// (BadWindow, BadMatch…), 0 when no single request failed.
class X11Error : public std::runtime_error
{
public:
    explicit X11Error(const std::string &what, int code = 0)
        : std::runtime_error(what)
        , m_code(code)
    {
    }

    int code() const { return m_code; }

private:
    int m_code;
};

} // namespace quorl
