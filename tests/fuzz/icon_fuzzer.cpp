// Feeds arbitrary _NET_WM_ICON values to the icon reader, as a hostile window could set them. The
// first byte is the side asked for; the rest, whole 32-bit values, is the property. Whatever the
// blocks claim, the reader must stay inside the property and hand back an image no larger than
// the sizes it allows.

#include "platform/screen/x11properties.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace quorl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int side = data[0];
    const size_t count = (size - 1) / 4;
    // The reply header and the values, laid out as the X server's answer is.
    std::vector<uint32_t> buffer(sizeof(xcb_get_property_reply_t) / 4 + count);
    auto *reply = reinterpret_cast<xcb_get_property_reply_t *>(buffer.data());
    reply->format = 32;
    reply->type = XCB_ATOM_CARDINAL;
    reply->value_len = uint32_t(count);
    if (count > 0)
        std::memcpy(xcb_get_property_value(reply), data + 1, count * 4);

    const QImage image = X11Properties::icon(reply, side);
    if (!image.isNull()
        && (image.width() > 4096 || image.height() > 4096
            || size_t(image.width()) * size_t(image.height()) + 2 > count))
        std::abort();
    return 0;
}
