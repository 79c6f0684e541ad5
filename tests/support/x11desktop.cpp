#include "support/x11desktop.h"

#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace quorl::test {

namespace {

template<typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template<typename T> Reply<T> owned(T *reply)
{
    return Reply<T>(reply, &std::free);
}

} // namespace

X11Desktop::X11Desktop()
    : m_connection(xcb_connect(nullptr, nullptr))
{
    if (xcb_connection_has_error(m_connection))
        throw std::runtime_error("no X display");
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
}

X11Desktop::~X11Desktop()
{
    xcb_disconnect(m_connection);
}

QList<X11Desktop::Window> X11Desktop::viewableWindows(const QString &className) const
{
    QList<Window> found;
    walk(m_root, className, found);
    return found;
}

void X11Desktop::walk(xcb_window_t window, const QString &className, QList<Window> &found) const
{
    const auto tree
        = owned(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
    if (!tree)
        return;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const xcb_window_t child = children[i];
        const auto attributes = owned(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, child), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        if (classOf(child) == className)
            found.append({child, rootGeometry(child), attributes->override_redirect != 0});
        walk(child, className, found);
    }
}

std::optional<QString> X11Desktop::classOf(xcb_window_t window) const
{
    const auto property = owned(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
        nullptr));
    if (!property || property->format != 8)
        return std::nullopt;
    // "instance\0class\0"
    const QByteArray value(static_cast<const char *>(xcb_get_property_value(property.get())),
                           xcb_get_property_value_length(property.get()));
    const QList<QByteArray> parts = value.split('\0');
    if (parts.size() < 2)
        return std::nullopt;
    return QString::fromLatin1(parts.at(1));
}

QRect X11Desktop::rootGeometry(xcb_window_t window) const
{
    const auto geometry = owned(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    const auto origin = owned(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
    if (!geometry || !origin)
        return {};
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

void X11Desktop::click(QPoint at, int button)
{
    moveTo(at);
    press(button);
    release(button);
}

void X11Desktop::moveTo(QPoint at)
{
    xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root,
                        qint16(at.x()), qint16(at.y()), 0);
    sync();
}

void X11Desktop::press(int button)
{
    fake(XCB_BUTTON_PRESS, quint8(button));
}

void X11Desktop::release(int button)
{
    fake(XCB_BUTTON_RELEASE, quint8(button));
}

QRgb X11Desktop::shownAt(QPoint at) const
{
    const auto image
        = owned(xcb_get_image_reply(m_connection,
                                    xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root,
                                                  qint16(at.x()), qint16(at.y()), 1, 1, ~0u),
                                    nullptr));
    if (!image || xcb_get_image_data_length(image.get()) < 4)
        return 0;
    const uint8_t *bgrx = xcb_get_image_data(image.get());
    return qRgb(bgrx[2], bgrx[1], bgrx[0]) & 0xFFFFFF;
}

void X11Desktop::fake(quint8 type, quint8 detail)
{
    xcb_test_fake_input(m_connection, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void X11Desktop::pressKey(quint32 keysym)
{
    const quint8 keycode = keycodeOf(keysym);
    if (keycode == 0)
        throw std::runtime_error("no key for this keysym");
    fake(XCB_KEY_PRESS, keycode);
    fake(XCB_KEY_RELEASE, keycode);
}

quint8 X11Desktop::keycodeOf(quint32 keysym) const
{
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    const quint8 first = setup->min_keycode;
    const int count = setup->max_keycode - first + 1;
    const auto mapping = owned(xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, first, quint8(count)), nullptr));
    if (!mapping)
        return 0;
    const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKeycode = mapping->keysyms_per_keycode;
    for (int i = 0; i < count; ++i) {
        if (symbols[i * perKeycode] == keysym)
            return quint8(first + i);
    }
    return 0;
}

void X11Desktop::sync() const
{
    owned(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

} // namespace quorl::test
