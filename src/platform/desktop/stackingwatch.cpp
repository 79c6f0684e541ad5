#include "platform/desktop/stackingwatch.h"

#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorl {

namespace {

template<typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template<typename T> Reply<T> owned(T *reply)
{
    return Reply<T>(reply, &std::free);
}

constexpr quint32 allDesktops = 0xFFFFFFFF;

} // namespace

StackingWatch *StackingWatch::instance()
{
    static QPointer<StackingWatch> watch;
    if (watch || !qGuiApp || !qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        return watch;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    watch = new StackingWatch(connection);
    return watch;
}

StackingWatch::StackingWatch(xcb_connection_t *connection)
    : QObject(qGuiApp)
    , m_connection(connection)
    , m_root(xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root)
    , m_notifier(
          new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this))
    , m_atoms{atom("_NET_CLIENT_LIST_STACKING"),
              atom("_NET_CURRENT_DESKTOP"),
              atom("_NET_WM_STATE"),
              atom("_NET_WM_DESKTOP"),
              atom("_NET_WM_STATE_FULLSCREEN"),
              atom("_NET_WM_STATE_HIDDEN"),
              atom("_NET_ACTIVE_WINDOW")}
{
    const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    connect(m_notifier, &QSocketNotifier::activated, this, &StackingWatch::readEvents);
    update();
    readEvents();
}

StackingWatch::~StackingWatch()
{
    xcb_disconnect(m_connection);
}

xcb_atom_t StackingWatch::atom(const char *name)
{
    const auto reply = owned(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, false, strlen(name), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QList<xcb_atom_t> StackingWatch::atoms(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    const auto reply = owned(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, false, window, property, type, 0, 4096),
        nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto *values = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    return QList<xcb_atom_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

// A window's state changes (going full-screen, say) may leave the stacking list as it was.
void StackingWatch::watchProperties(xcb_window_t window)
{
    if (m_watched.contains(window))
        return;
    m_watched.insert(window);
    const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &mask);
}

void StackingWatch::update()
{
    const QList<xcb_atom_t> stacking = atoms(m_root, m_atoms.stackingList, XCB_ATOM_WINDOW);
    const QList<xcb_atom_t> desktops = atoms(m_root, m_atoms.currentDesktop, XCB_ATOM_CARDINAL);
    const quint32 desktop = desktops.isEmpty() ? 0 : desktops.first();
    // Windows gone from the list are destroyed or withdrawn.
    for (auto it = m_watched.begin(); it != m_watched.end();) {
        it = stacking.contains(*it) ? std::next(it) : m_watched.erase(it);
    }

    // Some window managers (fluxbox) keep a full-screen window above the window that has the
    // focus, and list it below: any shown full-screen window counts.
    bool shownNow = false;
    for (const xcb_window_t window : stacking) {
        watchProperties(window);
        const QList<xcb_atom_t> states = atoms(window, m_atoms.wmState, XCB_ATOM_ATOM);
        const QList<xcb_atom_t> on = atoms(window, m_atoms.wmDesktop, XCB_ATOM_CARDINAL);
        const bool shown = !states.contains(m_atoms.hidden)
            && (on.isEmpty() || on.first() == allDesktops || on.first() == desktop);
        if (shown && states.contains(m_atoms.fullScreen)) {
            shownNow = true;
            break;
        }
    }
    xcb_flush(m_connection);
    if (shownNow != m_fullScreenShown) {
        m_fullScreenShown = shownNow;
        Q_EMIT fullScreenShownChanged(shownNow);
    }
}

void StackingWatch::readActiveWindow()
{
    const QList<xcb_atom_t> active = atoms(m_root, m_atoms.activeWindow, XCB_ATOM_WINDOW);
    Q_EMIT activeWindowNamed(active.isEmpty() ? 0 : active.first());
}

void StackingWatch::readEvents()
{
    for (;;) {
        bool stackingChanged = false;
        bool activeNamed = false;
        // Also returns what the requests of update() queued meanwhile.
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            const Reply<xcb_generic_event_t> held = owned(event);
            // Errors for windows destroyed meanwhile come here too.
            if ((event->response_type & ~0x80) != XCB_PROPERTY_NOTIFY)
                continue;
            const auto *change = reinterpret_cast<xcb_property_notify_event_t *>(event);
            activeNamed
                = activeNamed || (change->window == m_root && change->atom == m_atoms.activeWindow);
            stackingChanged = stackingChanged
                || (change->window == m_root
                        ? change->atom == m_atoms.stackingList
                            || change->atom == m_atoms.currentDesktop
                        : change->atom == m_atoms.wmState || change->atom == m_atoms.wmDesktop);
        }
        if (activeNamed)
            readActiveWindow();
        if (!stackingChanged)
            break;
        update();
    }
    if (xcb_connection_has_error(m_connection))
        m_notifier->setEnabled(false);
}

} // namespace quorl
