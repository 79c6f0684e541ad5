#pragma once

#include <QUrl>

namespace quorl {

// Hands a URL to the member's default handler for its scheme (the browser for web pages).
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;

    // False when no handler took the URL.
    virtual bool open(const QUrl &url) = 0;
};

} // namespace quorl
