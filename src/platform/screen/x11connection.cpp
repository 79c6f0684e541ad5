#include "platform/screen/x11connection.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace quorl {

namespace {

constexpr const char *atomNames[] = {
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_CURRENT_DESKTOP",
    "_NET_WM_DESKTOP",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
    "_NET_WM_NAME",
    "_NET_WM_PID",
    "_NET_WM_ICON",
    "UTF8_STRING",
    "COMPOUND_TEXT",
    "WM_STATE",
    "_XROOTPMAP_ID",
};
static_assert(std::size(atomNames) == static_cast<size_t>(X11Connection::Atom::Count));

xcb_extension_t *extensionId(X11Connection::Extension extension)
{
    switch (extension) {
    case X11Connection::Extension::Composite:
        return &xcb_composite_id;
    case X11Connection::Extension::Damage:
        return &xcb_damage_id;
    case X11Connection::Extension::XFixes:
        return &xcb_xfixes_id;
    case X11Connection::Extension::Shm:
        return &xcb_shm_id;
    case X11Connection::Extension::RandR:
        return &xcb_randr_id;
    case X11Connection::Extension::Res:
        return &xcb_res_id;
    case X11Connection::Extension::Shape:
        return &xcb_shape_id;
    case X11Connection::Extension::Count:
        break;
    }
    return nullptr;
}

const char *errorName(int code)
{
    switch (code) {
    case XCB_REQUEST:
        return "BadRequest";
    case XCB_VALUE:
        return "BadValue";
    case XCB_WINDOW:
        return "BadWindow";
    case XCB_PIXMAP:
        return "BadPixmap";
    case XCB_ATOM:
        return "BadAtom";
    case XCB_MATCH:
        return "BadMatch";
    case XCB_DRAWABLE:
        return "BadDrawable";
    case XCB_ACCESS:
        return "BadAccess";
    case XCB_ALLOC:
        return "BadAlloc";
    case XCB_ID_CHOICE:
        return "BadIDChoice";
    case XCB_IMPLEMENTATION:
        return "BadImplementation";
    default:
        return nullptr;
    }
}

} // namespace

X11Connection::X11Connection()
{
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        xcb_disconnect(m_connection);
        const char *display = std::getenv("DISPLAY");
        throw X11Error(display && *display ? std::string("cannot reach the X display ") + display
                                           : std::string("no X display is set (DISPLAY is empty)"));
    }
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && roots.rem; ++i)
        xcb_screen_next(&roots);
    m_screen = roots.data;
    internAtoms();
    announceExtensions();
}

X11Connection::~X11Connection()
{
    xcb_disconnect(m_connection);
}

void X11Connection::internAtoms()
{
    std::array<xcb_intern_atom_cookie_t, static_cast<int>(Atom::Count)> cookies;
    for (size_t i = 0; i < cookies.size(); ++i)
        cookies[i] = xcb_intern_atom(m_connection, true, std::strlen(atomNames[i]), atomNames[i]);
    // An atom that does not exist yet is on no window, so XCB_ATOM_NONE stands for it.
    for (size_t i = 0; i < cookies.size(); ++i) {
        auto answer = tryReply(xcb_intern_atom_reply, cookies[i]);
        m_atoms[i] = answer ? answer->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
}

void X11Connection::announceExtensions()
{
    for (int i = 0; i < static_cast<int>(Extension::Count); ++i)
        xcb_prefetch_extension_data(m_connection, extensionId(static_cast<Extension>(i)));
    // Several servers refuse an extension's requests until the client said which version it
    // speaks; all questions go out before the first answer is read.
    std::vector<std::function<void()>> answers;
    auto ask = [&](Extension extension, auto send, auto fetch) {
        const auto *data = xcb_get_extension_data(m_connection, extensionId(extension));
        if (!data || !data->present)
            return;
        ExtensionState &state = m_extensions[static_cast<int>(extension)];
        state.firstEvent = data->first_event;
        answers.push_back([this, &state, cookie = send(), fetch] {
            const auto answer = tryReply(fetch, cookie);
            if (!answer)
                return;
            if constexpr (requires { answer->server_major; }) {
                state.major = int(answer->server_major);
                state.minor = int(answer->server_minor);
            } else {
                state.major = int(answer->major_version);
                state.minor = int(answer->minor_version);
            }
        });
    };
    xcb_connection_t *c = m_connection;
    ask(
        Extension::Composite, [c] { return xcb_composite_query_version(c, 0, 4); },
        xcb_composite_query_version_reply);
    ask(
        Extension::Damage, [c] { return xcb_damage_query_version(c, 1, 1); },
        xcb_damage_query_version_reply);
    ask(
        Extension::XFixes, [c] { return xcb_xfixes_query_version(c, 5, 0); },
        xcb_xfixes_query_version_reply);
    ask(
        Extension::Shm, [c] { return xcb_shm_query_version(c); }, xcb_shm_query_version_reply);
    ask(
        Extension::RandR, [c] { return xcb_randr_query_version(c, 1, 5); },
        xcb_randr_query_version_reply);
    ask(
        Extension::Res, [c] { return xcb_res_query_version(c, 1, 2); },
        xcb_res_query_version_reply);
    ask(
        Extension::Shape, [c] { return xcb_shape_query_version(c); },
        xcb_shape_query_version_reply);
    for (const auto &answer : answers)
        answer();
}

bool X11Connection::has(Extension extension, int major, int minor) const
{
    const ExtensionState &state = m_extensions[static_cast<int>(extension)];
    return state.major > major || (state.major == major && state.minor >= minor);
}

uint8_t X11Connection::firstEvent(Extension extension) const
{
    return has(extension) ? m_extensions[static_cast<int>(extension)].firstEvent : 0;
}

void X11Connection::check(xcb_void_cookie_t cookie, const char *what) const
{
    if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie))
        fail(what, error);
}

int X11Connection::errorOf(xcb_void_cookie_t cookie) const
{
    xcb_generic_error_t *error = xcb_request_check(m_connection, cookie);
    const int code = error ? error->error_code : 0;
    std::free(error);
    return code;
}

void X11Connection::fail(const char *what, xcb_generic_error_t *error) const
{
    const int code = error ? error->error_code : 0;
    std::free(error);
    std::string text = what;
    if (code == 0) {
        text += ": the connection to the X server was lost";
    } else if (const char *name = errorName(code)) {
        text += ": ";
        text += name;
    } else {
        text += ": X error " + std::to_string(code);
    }
    throw X11Error(text, code);
}

} // namespace quorl
