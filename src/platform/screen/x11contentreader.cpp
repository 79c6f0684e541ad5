#include "platform/screen/x11contentreader.h"

#include "platform/screen/x11properties.h"

#include <QFile>

#include <xcb/randr.h>

#include <cmath>

namespace quorl {

namespace {

using Atom = X11Connection::Atom;

// Levels as other desktops number them, so a floating window reads like one there.
constexpr int floatingLayer = 3;
constexpr int dockLayer = 20;
constexpr int notificationLayer = 25;
constexpr int menuLayer = 101;
constexpr int tooltipLayer = 200;
constexpr int dragLayer = 500;

constexpr uint32_t allDesktops = 0xffffffff;
constexpr int iconSide = 32;

QString processName(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace

X11ContentReader::X11ContentReader(X11Connection &x, qreal scale, DesktopEntries &entries)
    : m_x(x)
    , m_scale(scale)
    , m_entries(entries)
{
}

QList<xcb_window_t> X11ContentReader::clientWindows(X11Connection &x)
{
    using namespace X11Properties;
    // A window manager that died leaves its check window id behind: the window must exist and
    // point at itself.
    auto check = answer(x, request(x, x.root(), x.atom(Atom::NetSupportingWmCheck), 1));
    const QList<uint32_t> checkWindow = values(check.get());
    if (checkWindow.isEmpty())
        return {};
    auto self = answer(x, request(x, checkWindow[0], x.atom(Atom::NetSupportingWmCheck), 1));
    if (values(self.get()) != checkWindow)
        return {};
    auto stacking = request(x, x.root(), x.atom(Atom::NetClientListStacking), 65536);
    auto plain = request(x, x.root(), x.atom(Atom::NetClientList), 65536);
    QList<uint32_t> list = values(answer(x, stacking).get());
    const QList<uint32_t> unordered = values(answer(x, plain).get());
    if (list.isEmpty())
        list = unordered;
    // The stacking list runs bottom to top.
    return QList<xcb_window_t>(list.rbegin(), list.rend());
}

ShareableContent X11ContentReader::read()
{
    using namespace X11Properties;
    if (m_x.isBroken())
        throw X11Error("the connection to the X server was lost");
    const QList<xcb_window_t> windows = clientWindows(m_x);
    const QList<uint32_t> currentDesktop
        = values(answer(m_x, request(m_x, m_x.root(), m_x.atom(Atom::NetCurrentDesktop), 1)).get());

    struct Pending
    {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
        xcb_get_property_cookie_t desktop, state, type, netName, name, wmClass, pid;
    };
    // Every question goes out before the first answer is read: one round trip for the whole list.
    QList<Pending> pending;
    pending.reserve(windows.size());
    for (xcb_window_t window : windows) {
        pending.append({window,
                        xcb_get_window_attributes(m_x.get(), window),
                        xcb_get_geometry(m_x.get(), window),
                        xcb_translate_coordinates(m_x.get(), window, m_x.root(), 0, 0),
                        request(m_x, window, m_x.atom(Atom::NetWmDesktop), 1),
                        request(m_x, window, m_x.atom(Atom::NetWmState), 64),
                        request(m_x, window, m_x.atom(Atom::NetWmWindowType), 64),
                        request(m_x, window, m_x.atom(Atom::NetWmName)),
                        request(m_x, window, XCB_ATOM_WM_NAME),
                        request(m_x, window, XCB_ATOM_WM_CLASS, 256),
                        request(m_x, window, m_x.atom(Atom::NetWmPid), 1)});
    }

    ShareableContent content;
    QList<QPair<ApplicationKey, xcb_window_t>> iconWindows;
    for (const Pending &p : pending) {
        auto attributes = m_x.tryReply(xcb_get_window_attributes_reply, p.attributes);
        auto geometry = m_x.tryReply(xcb_get_geometry_reply, p.geometry);
        auto origin = m_x.tryReply(xcb_translate_coordinates_reply, p.origin);
        auto desktop = answer(m_x, p.desktop);
        auto state = answer(m_x, p.state);
        auto type = answer(m_x, p.type);
        auto netName = answer(m_x, p.netName);
        auto name = answer(m_x, p.name);
        auto wmClassValue = answer(m_x, p.wmClass);
        auto pid = answer(m_x, p.pid);
        // Gone since the list was read, or not on screen (another desktop, minimised).
        if (!attributes || !geometry || !origin
            || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        const QList<uint32_t> desktops = values(desktop.get());
        if (!desktops.isEmpty() && !currentDesktop.isEmpty() && desktops[0] != allDesktops
            && desktops[0] != currentDesktop[0])
            continue;
        const QList<uint32_t> states = values(state.get());
        const xcb_atom_t windowKind = windowType(values(type.get()));
        // Minimised, or a desktop element (the desktop's icons and background).
        if (states.contains(m_x.atom(Atom::NetWmStateHidden))
            || (windowKind != XCB_ATOM_NONE
                && windowKind == m_x.atom(Atom::NetWmWindowTypeDesktop)))
            continue;

        ScreenWindow window;
        window.id = p.window;
        QString title = netName && netName->type == m_x.atom(Atom::Utf8String)
            ? text(m_x, netName.get())
            : QString();
        if (title.isEmpty() && name)
            title = text(m_x, name.get());
        if (netName || name)
            window.title = title;
        window.frame = QRectF(origin->dst_x / m_scale, origin->dst_y / m_scale,
                              geometry->width / m_scale, geometry->height / m_scale);
        window.layer = layer(windowKind, states);
        const QList<uint32_t> pids = values(pid.get());
        qint64 processId = pids.isEmpty() ? 0 : pids[0];
        if (processId == 0)
            processId = serverProcessId(m_x, p.window);
        window.owningApplication = owner(wmClass(bytes(wmClassValue.get())), processId);
        if (window.owningApplication && !content.applications.contains(*window.owningApplication)) {
            content.applications.append(*window.owningApplication);
            iconWindows.append({{window.owningApplication->processId,
                                 window.owningApplication->identity},
                                p.window});
        }
        content.windows.append(window);
    }
    readIcons(iconWindows);

    for (const Monitor &monitor : monitors(m_x)) {
        content.displays.append({monitor.id, int(std::lround(monitor.rect.width() / m_scale)),
                                 int(std::lround(monitor.rect.height() / m_scale)),
                                 monitor.rect.topLeft()});
    }
    if (m_x.isBroken())
        throw X11Error("the connection to the X server was lost");
    return content;
}

std::optional<ScreenApplication> X11ContentReader::owner(const QString &wmClass, qint64 processId)
{
    if (wmClass.isEmpty() && processId == 0)
        return std::nullopt;
    ScreenApplication application;
    application.processId = processId;
    application.identity = wmClass;
    if (const auto entry = m_entries.find(wmClass))
        application.name = entry->name;
    else if (!wmClass.isEmpty())
        application.name = wmClass;
    else
        application.name = processName(processId);
    return application;
}

xcb_atom_t X11ContentReader::windowType(const QList<uint32_t> &types) const
{
    // The first type the window names that we know decides; none means an ordinary window.
    static constexpr Atom known[] = {
        Atom::NetWmWindowTypeNormal,       Atom::NetWmWindowTypeDialog,
        Atom::NetWmWindowTypeDesktop,      Atom::NetWmWindowTypeDock,
        Atom::NetWmWindowTypeToolbar,      Atom::NetWmWindowTypeMenu,
        Atom::NetWmWindowTypeUtility,      Atom::NetWmWindowTypeSplash,
        Atom::NetWmWindowTypeDropdownMenu, Atom::NetWmWindowTypePopupMenu,
        Atom::NetWmWindowTypeTooltip,      Atom::NetWmWindowTypeNotification,
        Atom::NetWmWindowTypeCombo,        Atom::NetWmWindowTypeDnd,
    };
    for (uint32_t type : types) {
        for (Atom atom : known) {
            if (type != XCB_ATOM_NONE && type == m_x.atom(atom))
                return type;
        }
    }
    return m_x.atom(Atom::NetWmWindowTypeNormal);
}

int X11ContentReader::layer(xcb_atom_t type, const QList<uint32_t> &states) const
{
    const auto is = [&](Atom atom) { return type != XCB_ATOM_NONE && type == m_x.atom(atom); };
    if (is(Atom::NetWmWindowTypeDock))
        return dockLayer;
    if (is(Atom::NetWmWindowTypeToolbar) || is(Atom::NetWmWindowTypeUtility)
        || is(Atom::NetWmWindowTypeSplash))
        return floatingLayer;
    if (is(Atom::NetWmWindowTypeMenu) || is(Atom::NetWmWindowTypeDropdownMenu)
        || is(Atom::NetWmWindowTypePopupMenu) || is(Atom::NetWmWindowTypeCombo))
        return menuLayer;
    if (is(Atom::NetWmWindowTypeNotification))
        return notificationLayer;
    if (is(Atom::NetWmWindowTypeTooltip))
        return tooltipLayer;
    if (is(Atom::NetWmWindowTypeDnd))
        return dragLayer;
    // Ordinary windows and dialogs, unless the window is kept above the others.
    return states.contains(m_x.atom(Atom::NetWmStateAbove)) ? floatingLayer : 0;
}

void X11ContentReader::readIcons(const QList<QPair<ApplicationKey, xcb_window_t>> &windows)
{
    m_icons.clear();
    QList<xcb_get_property_cookie_t> cookies;
    for (const auto &[key, window] : windows)
        cookies.append(X11Properties::request(m_x, window, m_x.atom(Atom::NetWmIcon), 1 << 20));
    const int side = int(std::lround(iconSide * m_scale));
    for (qsizetype i = 0; i < windows.size(); ++i) {
        auto reply = X11Properties::answer(m_x, cookies[i]);
        QImage image = X11Properties::icon(reply.get(), side);
        if (!image.isNull())
            m_icons.insert(windows[i].first, image);
    }
}

QList<X11ContentReader::Monitor> X11ContentReader::monitors(X11Connection &x)
{
    const QRect root(0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels);
    QList<Monitor> monitors;
    if (x.has(X11Connection::Extension::RandR, 1, 5)) {
        auto reply
            = x.tryReply(xcb_randr_get_monitors_reply, xcb_randr_get_monitors(x.get(), x.root(), 1));
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t *info = it.data;
                // A server may report a monitor reaching past the root; only the root has pixels.
                const QRect rect = QRect(info->x, info->y, info->width, info->height) & root;
                if (rect.isEmpty())
                    continue;
                const quint32 id = info->nOutput > 0 ? xcb_randr_monitor_info_outputs(info)[0]
                                                     : info->name;
                monitors.append({id, rect});
            }
        }
    }
    if (monitors.isEmpty())
        monitors.append({0, root});
    return monitors;
}

} // namespace quorl
