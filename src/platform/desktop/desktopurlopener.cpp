#include "platform/desktop/desktopurlopener.h"

#include <QDesktopServices>

namespace quorl {

bool DesktopUrlOpener::open(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace quorl
