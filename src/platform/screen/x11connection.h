#pragma once

#include "x11error.h"

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace quorl {

// One connection to the X server, used by one thread only. Every reply and every checked request
// goes through reply()/check(), so an X error turns into an X11Error that names what was asked,
// never into a crash or a stray error event.
class X11Connection
{
public:
    enum class Atom {
        NetSupportingWmCheck,
        NetClientList,
        NetClientListStacking,
        NetCurrentDesktop,
        NetWmDesktop,
        NetWmState,
        NetWmStateHidden,
        NetWmStateAbove,
        NetWmWindowType,
        NetWmWindowTypeNormal,
        NetWmWindowTypeDialog,
        NetWmWindowTypeDesktop,
        NetWmWindowTypeDock,
        NetWmWindowTypeToolbar,
        NetWmWindowTypeMenu,
        NetWmWindowTypeUtility,
        NetWmWindowTypeSplash,
        NetWmWindowTypeDropdownMenu,
        NetWmWindowTypePopupMenu,
        NetWmWindowTypeTooltip,
        NetWmWindowTypeNotification,
        NetWmWindowTypeCombo,
        NetWmWindowTypeDnd,
        NetWmName,
        NetWmPid,
        NetWmIcon,
        Utf8String,
        CompoundText,
        WmState,
        XRootPmapId,
        Count
    };

    // The extensions the screen layer uses; each is announced to the server once per connection.
    enum class Extension { Composite, Damage, XFixes, Shm, RandR, Res, Shape, Count };

    struct FreeDeleter
    {
        void operator()(void *p) const { std::free(p); }
    };
    template<typename R> using Reply = std::unique_ptr<R, FreeDeleter>;

    // Connects to $DISPLAY; throws X11Error when no X server can be reached there.
    X11Connection();
    ~X11Connection();
    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    xcb_connection_t *get() const { return m_connection; }
    const xcb_screen_t *screen() const { return m_screen; }
    xcb_window_t root() const { return m_screen->root; }
    xcb_atom_t atom(Atom atom) const { return m_atoms[static_cast<int>(atom)]; }
    // Whether the server offers the extension at least at the given version.
    bool has(Extension extension, int major = 0, int minor = 0) const;
    // The first event code of an extension (for telling its events apart); 0 when absent.
    uint8_t firstEvent(Extension extension) const;
    // Whether the connection broke (the server went away or a protocol error closed it).
    bool isBroken() const { return xcb_connection_has_error(m_connection) != 0; }

    // Waits for a reply; throws X11Error "<what>: <error name>" when the server answered an error.
    template<typename R, typename Cookie>
    Reply<R> reply(R *(*fetch)(xcb_connection_t *, Cookie, xcb_generic_error_t **), Cookie cookie,
                   const char *what) const
    {
        xcb_generic_error_t *error = nullptr;
        Reply<R> answer(fetch(m_connection, cookie, &error));
        if (!answer)
            fail(what, error);
        return answer;
    }
    // As reply(), but answers null on an error (whose code goes to `errorCode` when given).
    template<typename R, typename Cookie>
    Reply<R> tryReply(R *(*fetch)(xcb_connection_t *, Cookie, xcb_generic_error_t **),
                      Cookie cookie, int *errorCode = nullptr) const
    {
        xcb_generic_error_t *error = nullptr;
        Reply<R> answer(fetch(m_connection, cookie, &error));
        const int code = error ? error->error_code : (answer ? 0 : -1);
        std::free(error);
        if (errorCode)
            *errorCode = code;
        return answer;
    }
    // Waits for a checked request; throws X11Error naming `what` when it failed.
    void check(xcb_void_cookie_t cookie, const char *what) const;
    // Waits for a checked request; answers its X error code, 0 when it succeeded.
    int errorOf(xcb_void_cookie_t cookie) const;

    // Throws X11Error for a failed request (takes the error, which may be null).
    [[noreturn]] void fail(const char *what, xcb_generic_error_t *error) const;

private:
    struct ExtensionState
    {
        uint8_t firstEvent = 0;
        int major = -1;
        int minor = -1;
    };

    void internAtoms();
    void announceExtensions();

    xcb_connection_t *m_connection = nullptr;
    const xcb_screen_t *m_screen = nullptr;
    std::array<xcb_atom_t, static_cast<int>(Atom::Count)> m_atoms{};
    std::array<ExtensionState, static_cast<int>(Extension::Count)> m_extensions{};
};

} // namespace quorl
