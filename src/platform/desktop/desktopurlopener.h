#pragma once

#include "platform/desktop/urlopener.h"

namespace quorl {

// Opens URLs through the desktop's configured handlers (xdg-open and the like). Needs a
// QGuiApplication.
class DesktopUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl &url) override;
};

} // namespace quorl
