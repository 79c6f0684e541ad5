#include "platform/screen/x11storage.h"

#include <xcb/composite.h>
#include <xcb/damage.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace quorl::X11Storage {

namespace {

using Clock = std::chrono::steady_clock;

// How long the painting must have been quiet, and how long we wait for it at most.
constexpr auto quiet = std::chrono::milliseconds(40);
constexpr auto patience = std::chrono::milliseconds(300);

// The largest coordinate X can express, and how many screens across a window may reach.
constexpr int coordinateLimit = 32767;
constexpr int screensAcross = 4;

} // namespace

bool canHold(QSize window, QSize root)
{
    const int limit
        = std::min(coordinateLimit, screensAcross * std::max(root.width(), root.height()));
    return window.width() <= limit && window.height() <= limit;
}

QList<xcb_window_t> redirectAndSettle(X11Connection &x, const QList<xcb_window_t> &windows)
{
    if (windows.isEmpty())
        return {};
    const bool damage = x.has(X11Connection::Extension::Damage);
    const uint8_t damageNotify = x.firstEvent(X11Connection::Extension::Damage) + XCB_DAMAGE_NOTIFY;
    QList<xcb_damage_damage_t> damages;
    const uint32_t exposure = XCB_EVENT_MASK_EXPOSURE;
    for (xcb_window_t window : windows) {
        xcb_change_window_attributes(x.get(), window, XCB_CW_EVENT_MASK, &exposure);
        if (damage) {
            damages.append(xcb_generate_id(x.get()));
            xcb_damage_create(x.get(), damages.last(), window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        }
    }
    QList<xcb_void_cookie_t> redirects;
    for (xcb_window_t window : windows)
        redirects.append(xcb_composite_redirect_window_checked(x.get(), window,
                                                               XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    QList<xcb_window_t> failed;
    for (qsizetype i = 0; i < windows.size(); ++i) {
        if (x.errorOf(redirects[i]) != 0)
            failed.append(windows[i]);
    }
    // The exposures the redirection caused came before the answer to this question.
    std::free(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
    // Answers whether the event was drawing; clears the damage so the next drawing reports again.
    auto drawing = [&](const xcb_generic_event_t *event) {
        if ((event->response_type & ~0x80) != damageNotify)
            return false;
        xcb_damage_subtract(x.get(),
                            reinterpret_cast<const xcb_damage_notify_event_t *>(event)->damage,
                            XCB_NONE, XCB_NONE);
        return true;
    };
    bool exposed = false;
    bool drawn = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(x.get())) {
        if (drawing(event))
            drawn = true;
        else
            exposed = exposed || (event->response_type & ~0x80) == XCB_EXPOSE;
        std::free(event);
    }
    xcb_flush(x.get());

    if (exposed && damage) {
        const Clock::time_point deadline = Clock::now() + patience;
        // Drawing seen so far may be the server clearing the exposed parts or a quick program's
        // painting: either way the quiet time runs from now.
        std::optional<Clock::time_point> lastPaint;
        if (drawn)
            lastPaint = Clock::now();
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (now >= deadline || (lastPaint && now - *lastPaint >= quiet) || x.isBroken())
                break;
            const auto until = lastPaint ? std::min(deadline, *lastPaint + quiet) : deadline;
            pollfd fd{xcb_get_file_descriptor(x.get()), POLLIN, 0};
            poll(&fd, 1, int(std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
            while (xcb_generic_event_t *event = xcb_poll_for_event(x.get())) {
                if (drawing(event))
                    lastPaint = Clock::now();
                std::free(event);
            }
            xcb_flush(x.get());
        }
    }

    const uint32_t none = 0;
    for (xcb_damage_damage_t d : damages)
        xcb_discard_reply(x.get(), xcb_damage_destroy_checked(x.get(), d).sequence);
    for (xcb_window_t window : windows)
        xcb_discard_reply(
            x.get(),
            xcb_change_window_attributes_checked(x.get(), window, XCB_CW_EVENT_MASK, &none)
                .sequence);
    xcb_flush(x.get());
    return failed;
}

} // namespace quorl::X11Storage
