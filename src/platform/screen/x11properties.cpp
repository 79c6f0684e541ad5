#include "platform/screen/x11properties.h"

#include "platform/screen/compoundtext.h"

#include <xcb/res.h>

#include <cstdlib>
#include <cstring>

namespace quorl::X11Properties {

xcb_get_property_cookie_t request(X11Connection &x, xcb_window_t window, xcb_atom_t property,
                                  uint32_t longs)
{
    return xcb_get_property(x.get(), false, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, longs);
}

X11Connection::Reply<xcb_get_property_reply_t> answer(X11Connection &x,
                                                      xcb_get_property_cookie_t cookie)
{
    auto reply = x.tryReply(xcb_get_property_reply, cookie);
    if (reply && reply->type == XCB_ATOM_NONE)
        return nullptr;
    return reply;
}

QByteArray bytes(const xcb_get_property_reply_t *reply)
{
    if (!reply || reply->format != 8)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                      xcb_get_property_value_length(reply));
}

QList<uint32_t> values(const xcb_get_property_reply_t *reply)
{
    if (!reply || reply->format != 32)
        return {};
    const int count = xcb_get_property_value_length(reply) / 4;
    const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply));
    return QList<uint32_t>(data, data + count);
}

QString text(const X11Connection &x, const xcb_get_property_reply_t *reply)
{
    QByteArray value = bytes(reply);
    // Lists of strings are NUL-separated; a title is the first one.
    if (const qsizetype nul = value.indexOf('\0'); nul >= 0)
        value.truncate(nul);
    if (reply && reply->type == x.atom(X11Connection::Atom::CompoundText))
        return CompoundText::decode(value);
    if (reply && reply->type == XCB_ATOM_STRING)
        return QString::fromLatin1(value);
    return QString::fromUtf8(value);
}

QString wmClass(const QByteArray &value)
{
    const qsizetype nul = value.indexOf('\0');
    if (nul < 0)
        return {};
    QByteArray cls = value.mid(nul + 1);
    if (const qsizetype end = cls.indexOf('\0'); end >= 0)
        cls.truncate(end);
    return QString::fromUtf8(cls);
}

qint64 serverProcessId(X11Connection &x, xcb_window_t window)
{
    if (!x.has(X11Connection::Extension::Res, 1, 2))
        return 0;
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto reply
        = x.tryReply(xcb_res_query_client_ids_reply, xcb_res_query_client_ids(x.get(), 1, &spec));
    if (!reply)
        return 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem;
         xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)
            && xcb_res_client_id_value_value_length(it.data) >= 1)
            return *xcb_res_client_id_value_value(it.data);
    }
    return 0;
}

QImage icon(const xcb_get_property_reply_t *reply, int side)
{
    const QList<uint32_t> data = values(reply);
    qsizetype best = -1;
    int bestWidth = 0;
    int bestHeight = 0;
    // Blocks of width, height and width × height ARGB values; a block that overruns the property
    // ends the walk.
    for (qsizetype at = 0; at + 2 <= data.size();) {
        const qint64 width = data[at];
        const qint64 height = data[at + 1];
        // Bounded before they are multiplied: a window may claim sizes whose product overflows.
        if (width == 0 || height == 0 || width > 4096 || height > 4096)
            break;
        const qint64 count = width * height;
        if (at + 2 + count > data.size())
            break;
        const auto distance = [&](qint64 w, qint64 h) { return std::abs(std::max(w, h) - side); };
        if (best < 0 || distance(width, height) < distance(bestWidth, bestHeight)
            || (distance(width, height) == distance(bestWidth, bestHeight) && width > bestWidth)) {
            best = at;
            bestWidth = int(width);
            bestHeight = int(height);
        }
        at += 2 + count;
    }
    if (best < 0)
        return {};
    QImage image(bestWidth, bestHeight, QImage::Format_ARGB32);
    const uint32_t *pixels = data.constData() + best + 2;
    for (int y = 0; y < bestHeight; ++y)
        std::memcpy(image.scanLine(y), pixels + qsizetype(y) * bestWidth, size_t(bestWidth) * 4);
    return image;
}

} // namespace quorl::X11Properties
