#include "platform/screen/x11displaysource.h"

#include "platform/screen/x11contentreader.h"
#include "platform/screen/x11properties.h"
#include "platform/screen/x11storage.h"

#include <QCoreApplication>
#include <QPainter>

#include <xcb/composite.h>
#include <xcb/shape.h>

#include <algorithm>

namespace quorl {

namespace {

// How deep below a frame the window manager may put the client window.
constexpr int clientSearchDepth = 3;

} // namespace

X11DisplaySource::X11DisplaySource(X11Connection &x, X11ImageGrabber &grabber,
                                   const DisplayCaptureContent &content, Mode mode)
    : m_x(x)
    , m_grabber(grabber)
    , m_pieces(x, grabber.method())
    , m_mode(mode)
    , m_ownProcess(QCoreApplication::applicationPid())
{
    if (!m_x.has(X11Connection::Extension::Composite, 0, 2))
        throw X11Error("the X server does not offer the Composite extension");
    const QList<X11ContentReader::Monitor> monitors = X11ContentReader::monitors(m_x);
    const auto monitor = std::find_if(monitors.begin(), monitors.end(),
                                      [&](const auto &m) { return m.id == content.display.id; });
    if (monitor == monitors.end())
        throw X11Error("the display is gone");
    m_rect = monitor->rect;
    // An empty identity would match every window that names no class.
    for (const QString &identity : content.excludedIdentities) {
        if (!identity.isEmpty())
            m_excludedIdentities.append(identity);
    }
    if (mode == Mode::Capture) {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        m_x.check(
            xcb_change_window_attributes_checked(m_x.get(), m_x.root(), XCB_CW_EVENT_MASK, &mask),
            "watching the windows");
        if (m_x.has(X11Connection::Extension::Damage)) {
            m_damage = xcb_generate_id(m_x.get());
            m_x.check(xcb_damage_create_checked(m_x.get(), m_damage, m_x.root(),
                                                XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY),
                      "watching the screen's drawing");
        }
    }
}

X11DisplaySource::~X11DisplaySource()
{
    for (TopLevel &topLevel : m_stack)
        forget(topLevel);
    auto discard = [&](xcb_void_cookie_t cookie) { xcb_discard_reply(m_x.get(), cookie.sequence); };
    if (m_damage)
        discard(xcb_damage_destroy_checked(m_x.get(), m_damage));
    if (m_mode == Mode::Capture) {
        const uint32_t none = 0;
        discard(
            xcb_change_window_attributes_checked(m_x.get(), m_x.root(), XCB_CW_EVENT_MASK, &none));
    }
    // Redirections stay with the connection: a screenshot thread that keeps its connection then
    // finds covered windows already painted in their storage next time.
    xcb_flush(m_x.get());
}

QImage X11DisplaySource::grab()
{
    if (m_stackStale) {
        restack();
        m_stackStale = false;
    }
    if (m_damage)
        xcb_damage_subtract(m_x.get(), m_damage, XCB_NONE, XCB_NONE);
    for (const TopLevel &topLevel : std::as_const(m_stack)) {
        if (topLevel.damage)
            xcb_damage_subtract(m_x.get(), topLevel.damage, XCB_NONE, XCB_NONE);
    }
    m_damaged = false;
    QImage image = m_grabber.grab(m_x.root(), m_rect, m_x.screen()->root_depth);
    QRegion hidden;
    for (const TopLevel &topLevel : std::as_const(m_stack)) {
        if (topLevel.excluded)
            hidden += topLevel.rect & m_rect;
    }
    if (!hidden.isEmpty())
        paintHidden(image, hidden);
    return image;
}

bool X11DisplaySource::handle(const xcb_generic_event_t *event)
{
    const uint8_t type = event->response_type & ~0x80;
    if (m_damage && type == m_x.firstEvent(X11Connection::Extension::Damage) + XCB_DAMAGE_NOTIFY) {
        const auto *notify = reinterpret_cast<const xcb_damage_notify_event_t *>(event);
        const auto painted = std::find_if(m_stack.begin(), m_stack.end(), [&](const TopLevel &t) {
            return t.damage == notify->damage;
        });
        if (painted != m_stack.end())
            painted->unpainted
                -= QRect(notify->area.x, notify->area.y, notify->area.width, notify->area.height)
                       .translated(painted->border, painted->border);
        const bool ours = notify->damage == m_damage || painted != m_stack.end();
        m_damaged = m_damaged || ours;
        return ours;
    }
    // The root's children changed: frames appeared, moved, restacked or went. Their owners are
    // read again for windows that were mapped, reparented or destroyed.
    xcb_window_t changed = XCB_NONE;
    switch (type) {
    case XCB_MAP_NOTIFY:
        changed = reinterpret_cast<const xcb_map_notify_event_t *>(event)->window;
        break;
    case XCB_DESTROY_NOTIFY:
        changed = reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window;
        break;
    case XCB_REPARENT_NOTIFY:
        changed = reinterpret_cast<const xcb_reparent_notify_event_t *>(event)->window;
        break;
    case XCB_CREATE_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_CONFIGURE_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
    case XCB_GRAVITY_NOTIFY:
        break;
    default:
        return false;
    }
    if (changed != XCB_NONE)
        m_owners.remove(changed);
    m_stackStale = true;
    m_damaged = true;
    return true;
}

void X11DisplaySource::restack()
{
    auto tree = m_x.reply(xcb_query_tree_reply, xcb_query_tree(m_x.get(), m_x.root()),
                          "reading the window stack");
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    const auto rootCookie = xcb_get_geometry(m_x.get(), m_x.root());
    QList<xcb_get_window_attributes_cookie_t> attributeCookies;
    QList<xcb_get_geometry_cookie_t> geometryCookies;
    for (int i = 0; i < count; ++i) {
        attributeCookies.append(xcb_get_window_attributes(m_x.get(), children[i]));
        geometryCookies.append(xcb_get_geometry(m_x.get(), children[i]));
    }
    auto rootGeometry = m_x.reply(xcb_get_geometry_reply, rootCookie, "reading the screen's size");
    const QSize root(rootGeometry->width, rootGeometry->height);
    QList<TopLevel> stack;
    for (int i = 0; i < count; ++i) {
        auto attributes = m_x.tryReply(xcb_get_window_attributes_reply, attributeCookies[i]);
        auto geometry = m_x.tryReply(xcb_get_geometry_reply, geometryCookies[i]);
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE
            || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        const int border = geometry->border_width;
        TopLevel topLevel;
        topLevel.window = children[i];
        topLevel.rect = QRect(geometry->x, geometry->y, geometry->width + 2 * border,
                              geometry->height + 2 * border);
        topLevel.border = border;
        topLevel.depth = geometry->depth;
        topLevel.tooLarge = !X11Storage::canHold(topLevel.rect.size(), root);
        if (!topLevel.rect.intersects(m_rect))
            continue;
        stack.append(topLevel);
    }
    // Storage named before stays valid while the window keeps its size.
    for (TopLevel &old : m_stack) {
        auto same = std::find_if(stack.begin(), stack.end(),
                                 [&](const TopLevel &t) { return t.window == old.window; });
        if (same == stack.end()) {
            forget(old);
            continue;
        }
        same->redirected = old.redirected;
        std::swap(same->damage, old.damage);
        if (same->rect.size() == old.rect.size())
            std::swap(same->pixmap, old.pixmap);
        // A resize keeps what the storage held where the window still reaches.
        same->unpainted = old.unpainted & QRect(QPoint(), same->rect.size());
        freeStorage(old);
    }
    m_stack = stack;
    // A window that grew too large while this connection kept it redirected got its new storage
    // as it was resized: giving that up frees the server's memory (an error only says there was
    // none).
    for (TopLevel &topLevel : m_stack) {
        if (!topLevel.tooLarge)
            continue;
        xcb_discard_reply(m_x.get(),
                          xcb_composite_unredirect_window_checked(m_x.get(), topLevel.window,
                                                                  XCB_COMPOSITE_REDIRECT_AUTOMATIC)
                              .sequence);
        topLevel.redirected = false;
    }

    // Windows of a left-out application, then whatever that application's process shows without a
    // class of its own (menus, tooltips) and the dialogs that belong to its windows.
    QSet<qint64> excludedProcesses;
    QSet<xcb_window_t> excludedClients;
    for (TopLevel &topLevel : m_stack) {
        const Owner owner = ownerOf(topLevel.window);
        topLevel.excluded = m_excludedIdentities.contains(owner.wmClass)
            || (owner.processId != 0 && owner.processId == m_ownProcess);
        if (topLevel.excluded) {
            if (owner.processId != 0)
                excludedProcesses.insert(owner.processId);
            excludedClients.insert(owner.client);
        }
    }
    for (TopLevel &topLevel : m_stack) {
        const Owner &owner = m_owners[topLevel.window];
        if (!topLevel.excluded)
            topLevel.excluded
                = (owner.processId != 0 && excludedProcesses.contains(owner.processId))
                || (owner.transientFor != 0 && excludedClients.contains(owner.transientFor));
    }
    // A capture keeps every shown window in storage of its own from the start, so a window that is
    // covered later has its picture ready, and follows its drawing even where it is hidden.
    // Until its program paints again, new storage holds what the screen showed, left-out windows
    // over it included. Drawing is watched from before the redirection: the server first reports
    // what the window showed on screen then (all of it for a window a compositor already keeps in
    // storage), and then what is drawn.
    if (m_mode == Mode::Capture) {
        for (qsizetype i = 0; i < m_stack.size(); ++i) {
            TopLevel &topLevel = m_stack[i];
            if (topLevel.excluded || topLevel.tooLarge || topLevel.redirected)
                continue;
            if (m_damage && !topLevel.damage) {
                topLevel.damage = xcb_generate_id(m_x.get());
                xcb_damage_create(m_x.get(), topLevel.damage, topLevel.window,
                                  XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
            }
            xcb_composite_redirect_window(m_x.get(), topLevel.window,
                                          XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            topLevel.redirected = true;
            topLevel.unpainted = coveredByExcluded(i);
        }
    }
    for (auto it = m_owners.begin(); it != m_owners.end();) {
        const bool present = std::any_of(m_stack.begin(), m_stack.end(),
                                         [&](const TopLevel &t) { return t.window == it.key(); });
        it = present ? std::next(it) : m_owners.erase(it);
    }
}

QRegion X11DisplaySource::coveredByExcluded(qsizetype index) const
{
    const QRect rect = m_stack[index].rect;
    QRegion covered;
    for (qsizetype above = index + 1; above < m_stack.size(); ++above) {
        if (m_stack[above].excluded)
            covered += m_stack[above].rect & rect;
    }
    return covered.translated(-rect.topLeft());
}

X11DisplaySource::Owner X11DisplaySource::ownerOf(xcb_window_t topLevel)
{
    if (auto it = m_owners.constFind(topLevel); it != m_owners.constEnd())
        return *it;
    using namespace X11Properties;
    Owner owner;
    owner.client = clientOf(topLevel);
    auto wmClassCookie = request(m_x, owner.client, XCB_ATOM_WM_CLASS, 256);
    auto pidCookie = request(m_x, owner.client, m_x.atom(X11Connection::Atom::NetWmPid), 1);
    auto transientCookie = request(m_x, owner.client, XCB_ATOM_WM_TRANSIENT_FOR, 1);
    owner.wmClass = wmClass(bytes(answer(m_x, wmClassCookie).get()));
    const QList<uint32_t> pid = values(answer(m_x, pidCookie).get());
    owner.transientFor = values(answer(m_x, transientCookie).get()).value(0);
    owner.processId = pid.isEmpty() || pid[0] == 0 ? serverProcessId(m_x, owner.client) : pid[0];
    m_owners.insert(topLevel, owner);
    return owner;
}

xcb_window_t X11DisplaySource::clientOf(xcb_window_t topLevel)
{
    // The client is the window that carries WM_STATE: the top-level itself, or a window a few
    // levels below the frame the window manager put around it.
    QList<xcb_window_t> level{topLevel};
    const xcb_atom_t wmState = m_x.atom(X11Connection::Atom::WmState);
    for (int depth = 0; depth <= clientSearchDepth && !level.isEmpty() && wmState; ++depth) {
        QList<xcb_get_property_cookie_t> cookies;
        for (xcb_window_t window : level)
            cookies.append(X11Properties::request(m_x, window, wmState, 2));
        xcb_window_t found = XCB_NONE;
        for (qsizetype i = 0; i < level.size(); ++i) {
            if (X11Properties::answer(m_x, cookies[i]) && found == XCB_NONE)
                found = level[i];
        }
        if (found != XCB_NONE)
            return found;
        QList<xcb_window_t> next;
        for (xcb_window_t window : level) {
            auto tree = m_x.tryReply(xcb_query_tree_reply, xcb_query_tree(m_x.get(), window));
            if (!tree)
                continue;
            const xcb_window_t *children = xcb_query_tree_children(tree.get());
            next.append(QList<xcb_window_t>(children,
                                            children + xcb_query_tree_children_length(tree.get())));
        }
        level = next;
    }
    return topLevel;
}

void X11DisplaySource::paintHidden(QImage &image, const QRegion &hidden)
{
    QPainter painter(&image);
    painter.translate(-m_rect.topLeft());
    painter.setClipRegion(hidden);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(hidden.boundingRect(), Qt::black);
    // The desktop background, where a background setter left one on the root.
    const auto background = X11Properties::values(
        X11Properties::answer(
            m_x,
            X11Properties::request(m_x, m_x.root(), m_x.atom(X11Connection::Atom::XRootPmapId), 1))
            .get());
    if (!background.isEmpty()) {
        auto geometry
            = m_x.tryReply(xcb_get_geometry_reply, xcb_get_geometry(m_x.get(), background[0]));
        if (geometry) {
            const QRect area
                = hidden.boundingRect() & QRect(0, 0, geometry->width, geometry->height);
            try {
                if (!area.isEmpty())
                    painter.drawImage(area.topLeft(),
                                      m_pieces.grab(background[0], area, geometry->depth));
            } catch (const X11Error &) {
                // A stale background pixmap: black stays.
            }
        }
    }
    // A screenshot redirects the windows it needs now, and waits for their programs to paint.
    QList<xcb_window_t> unredirected;
    for (const TopLevel &topLevel : std::as_const(m_stack)) {
        if (!topLevel.excluded && !topLevel.tooLarge && !topLevel.redirected
            && hidden.intersects(topLevel.rect))
            unredirected.append(topLevel.window);
    }
    const QList<xcb_window_t> failed = X11Storage::redirectAndSettle(m_x, unredirected);
    for (TopLevel &topLevel : m_stack) {
        if (unredirected.contains(topLevel.window) && !failed.contains(topLevel.window))
            topLevel.redirected = true;
    }
    QList<TopLevel *> painted;
    for (TopLevel &topLevel : m_stack) {
        if (!topLevel.excluded && hidden.intersects(topLevel.rect) && nameStorage(topLevel))
            painted.append(&topLevel);
    }
    const QList<QRegion> shapes
        = boundingShapes(QList<const TopLevel *>(painted.begin(), painted.end()));
    for (qsizetype i = 0; i < painted.size(); ++i) {
        TopLevel &topLevel = *painted[i];
        // Outside its shape a window's storage holds what the screen showed when it was
        // redirected, which may be a left-out window: only its shape is painted.
        const QRegion area
            = (hidden & shapes[i]) - topLevel.unpainted.translated(topLevel.rect.topLeft());
        if (area.isEmpty())
            continue;
        const QRect bounds = area.boundingRect();
        try {
            const QImage piece = m_pieces.grab(
                topLevel.pixmap, bounds.translated(-topLevel.rect.topLeft()), topLevel.depth);
            painter.setClipRegion(area);
            painter.setCompositionMode(topLevel.depth == 32 ? QPainter::CompositionMode_SourceOver
                                                            : QPainter::CompositionMode_Source);
            painter.drawImage(bounds.topLeft(), piece);
        } catch (const X11Error &) {
            // Unmapped or resized since the stack was read: the next frame reads it again.
            freeStorage(topLevel);
            m_stackStale = true;
        }
    }
}

QList<QRegion> X11DisplaySource::boundingShapes(const QList<const TopLevel *> &topLevels)
{
    QList<QRegion> shapes;
    if (!m_x.has(X11Connection::Extension::Shape)) {
        for (const TopLevel *topLevel : topLevels)
            shapes.append(QRegion(topLevel->rect));
        return shapes;
    }
    QList<xcb_shape_get_rectangles_cookie_t> cookies;
    for (const TopLevel *topLevel : topLevels)
        cookies.append(
            xcb_shape_get_rectangles(m_x.get(), topLevel->window, XCB_SHAPE_SK_BOUNDING));
    for (qsizetype i = 0; i < topLevels.size(); ++i) {
        const TopLevel &topLevel = *topLevels[i];
        QRegion shape;
        // A window that went meanwhile shows nothing.
        if (auto reply = m_x.tryReply(xcb_shape_get_rectangles_reply, cookies[i])) {
            // Relative to the window's inside: the border lies at negative coordinates.
            const QPoint origin
                = topLevel.rect.topLeft() + QPoint(topLevel.border, topLevel.border);
            const xcb_rectangle_t *rectangles = xcb_shape_get_rectangles_rectangles(reply.get());
            const int count = xcb_shape_get_rectangles_rectangles_length(reply.get());
            for (int r = 0; r < count; ++r)
                shape += QRect(rectangles[r].x, rectangles[r].y, rectangles[r].width,
                               rectangles[r].height)
                             .translated(origin);
        }
        shapes.append(shape & topLevel.rect);
    }
    return shapes;
}

bool X11DisplaySource::nameStorage(TopLevel &topLevel)
{
    if (!topLevel.redirected)
        return false;
    if (!topLevel.pixmap) {
        const xcb_pixmap_t pixmap = xcb_generate_id(m_x.get());
        if (m_x.errorOf(
                xcb_composite_name_window_pixmap_checked(m_x.get(), topLevel.window, pixmap)))
            return false;
        topLevel.pixmap = pixmap;
    }
    return true;
}

void X11DisplaySource::freeStorage(TopLevel &topLevel)
{
    if (!topLevel.pixmap)
        return;
    xcb_discard_reply(m_x.get(), xcb_free_pixmap_checked(m_x.get(), topLevel.pixmap).sequence);
    topLevel.pixmap = 0;
}

void X11DisplaySource::forget(TopLevel &topLevel)
{
    freeStorage(topLevel);
    if (topLevel.damage)
        xcb_discard_reply(m_x.get(),
                          xcb_damage_destroy_checked(m_x.get(), topLevel.damage).sequence);
    topLevel.damage = 0;
}

} // namespace quorl
