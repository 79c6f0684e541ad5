#include "platform/desktop/floatingwindow.h"

#include "platform/desktop/stackingwatch.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace quorl {

namespace {

constexpr quint32 allDesktops = 0xFFFFFFFF;

xcb_connection_t *connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t *c, const QByteArray &name)
{
    static QHash<QByteArray, xcb_atom_t> known;
    if (const auto found = known.constFind(name); found != known.constEnd())
        return *found;
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, false, name.size(), name.constData()), nullptr),
        &std::free);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    if (result != XCB_ATOM_NONE)
        known.insert(name, result);
    return result;
}

// Window managers leave the windows that skip the taskbar out of window cycling too.
QList<xcb_atom_t> stateAtoms(xcb_connection_t *c, FloatingWindow::Focus focus)
{
    QList<xcb_atom_t> states{atom(c, "_NET_WM_STATE_ABOVE"), atom(c, "_NET_WM_STATE_STICKY")};
    if (focus == FloatingWindow::Focus::Refuse)
        states << atom(c, "_NET_WM_STATE_SKIP_TASKBAR") << atom(c, "_NET_WM_STATE_SKIP_PAGER");
    return states;
}

// Before the window is mapped: properties the window manager reads when it takes the window.
// (Qt adds its own states to _NET_WM_STATE when it maps the window, keeping these.)
void setUnmappedHints(xcb_connection_t *c, xcb_window_t window, FloatingWindow::Focus focus)
{
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    QList<xcb_atom_t> states;
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(
            c, xcb_get_property(c, false, window, netWmState, XCB_ATOM_ATOM, 0, 1024), nullptr),
        &std::free);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto *values = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
        states = QList<xcb_atom_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
    }
    for (const xcb_atom_t state : stateAtoms(c, focus)) {
        if (!states.contains(state))
            states.append(state);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, netWmState, XCB_ATOM_ATOM, 32,
                        states.size(), states.constData());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_DESKTOP"),
                        XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    // A window of the utility type (Qt's for a tool window) is left out of window cycling. The
    // card stays a tool window for Qt, which closes open popups when any other window shows.
    if (focus == FloatingWindow::Focus::Accept) {
        const xcb_atom_t normal = atom(c, "_NET_WM_WINDOW_TYPE_NORMAL");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM, 32, 1, &normal);
    }
}

// ICCCM: a window whose input hint is false is never given the focus by the window manager.
void refuseInput(xcb_connection_t *c, xcb_window_t window)
{
    xcb_icccm_wm_hints_t hints{};
    if (!xcb_icccm_get_wm_hints_reply(c, xcb_icccm_get_wm_hints(c, window), &hints, nullptr))
        hints = {};
    xcb_icccm_wm_hints_set_input(&hints, false);
    xcb_icccm_set_wm_hints(c, window, &hints);

    // Nor may the window manager hand it the focus through WM_TAKE_FOCUS.
    xcb_icccm_get_wm_protocols_reply_t protocols{};
    const xcb_atom_t wmProtocols = atom(c, "WM_PROTOCOLS");
    if (xcb_icccm_get_wm_protocols_reply(c, xcb_icccm_get_wm_protocols(c, window, wmProtocols),
                                         &protocols, nullptr)) {
        QList<xcb_atom_t> kept;
        const xcb_atom_t takeFocus = atom(c, "WM_TAKE_FOCUS");
        for (uint32_t i = 0; i < protocols.atoms_len; ++i) {
            if (protocols.atoms[i] != takeFocus)
                kept.append(protocols.atoms[i]);
        }
        if (kept.size() != int(protocols.atoms_len))
            xcb_icccm_set_wm_protocols(c, window, wmProtocols, kept.size(), kept.data());
        xcb_icccm_get_wm_protocols_reply_wipe(&protocols);
    }
}

void applyX11Hints(QWindow *window, FloatingWindow::Focus focus)
{
    xcb_connection_t *c = connection();
    if (!c)
        return;
    const auto id = xcb_window_t(window->winId());
    setUnmappedHints(c, id, focus);
    if (focus == FloatingWindow::Focus::Refuse)
        refuseInput(c, id);
    xcb_flush(c);
}

} // namespace

// Keeps one top-level widget floating. It is managed by the window manager, with the hints set
// again before every show (a window manager drops them when a window is hidden), except while a
// full-screen window is shown: then nothing the window manager manages may stand over it, so the
// widget bypasses the window manager and is raised above its windows at every show.
class FloatingKeeper : public QObject
{
    Q_OBJECT
public:
    FloatingKeeper(QWidget *window, FloatingWindow::Focus focus)
        : QObject(window)
        , m_window(window)
        , m_focus(focus)
    {
        if (StackingWatch *watch = StackingWatch::instance()) {
            m_bypass = watch->fullScreenShown();
            connect(watch, &StackingWatch::fullScreenShownChanged, this,
                    &FloatingKeeper::setBypass);
        }
        if (m_window->testAttribute(Qt::WA_Moved))
            m_place = m_window->pos();
        m_window->installEventFilter(this);
        setFlags();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only the program places the window. The window system's word on where it is may be
        // stale while it changes hands (a window manager's reparenting reports the frame's
        // corner), and would otherwise stay.
        if (watched == m_window && event->type() == QEvent::Move) {
            if (!event->spontaneous())
                m_place = m_window->pos();
            else if (m_place && m_window->pos() != *m_place)
                m_window->move(*m_place);
            return false;
        }
        if (watched != m_handle)
            return false;
        // A window's show event comes after its native window exists and before it is mapped.
        if (event->type() == QEvent::Show && !m_bypass)
            applyX11Hints(m_handle, m_focus);
        else if (event->type() == QEvent::Show)
            m_handle->raise();
        // Without a window manager nothing gives the focus on a click.
        else if (event->type() == QEvent::MouseButtonPress && m_bypass
                 && m_focus == FloatingWindow::Focus::Accept)
            m_window->activateWindow();
        return false;
    }

private:
    void setFlags()
    {
        Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
        if (m_focus == FloatingWindow::Focus::Refuse)
            flags |= Qt::WindowDoesNotAcceptFocus;
        if (m_bypass)
            flags |= Qt::X11BypassWindowManagerHint;
        // A native window made with other flags is made anew, so none of its old hints stay (a
        // window manager that lets a window go clears the hints it finds on it, new ones too).
        // It is told its place again: a window manager that finds none picks one of its own.
        if (m_window->windowHandle()) {
            m_window->hide();
            m_window->windowHandle()->destroy();
        }
        m_window->setWindowFlags(flags);
        if (m_place)
            m_window->move(*m_place);
        m_window->setAttribute(Qt::WA_ShowWithoutActivating);
        // New flags may give the widget a new native window: watch the one it has now.
        m_window->winId();
        if (m_handle != m_window->windowHandle()) {
            m_handle = m_window->windowHandle();
            m_handle->installEventFilter(this);
        }
    }

    void setBypass(bool bypass)
    {
        if (bypass == m_bypass)
            return;
        m_bypass = bypass;
        const bool wasVisible = m_window->isVisible();
        setFlags();
        if (wasVisible)
            m_window->show();
    }

    QWidget *m_window;
    QPointer<QWindow> m_handle;
    // Where the program last put the window, once it did.
    std::optional<QPoint> m_place;
    FloatingWindow::Focus m_focus;
    bool m_bypass = false;
};

void FloatingWindow::apply(QWidget *window, Focus focus)
{
    const bool wasVisible = window->isVisible();
    delete window->findChild<FloatingKeeper *>(QString(), Qt::FindDirectChildrenOnly);
    new FloatingKeeper(window, focus);
    // Changing the flags of a shown window hides it; show it again, which sets the hints.
    if (wasVisible)
        window->show();
}

bool FloatingWindow::compositorRunning()
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    int screen = 0;
    char *host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
        screen = 0;
    std::free(host);
    const xcb_atom_t selection = atom(c, "_NET_WM_CM_S" + QByteArray::number(screen));
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr),
        &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

} // namespace quorl

#include "floatingwindow.moc"
