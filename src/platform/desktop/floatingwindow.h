#pragma once

class QWidget;

namespace quorl {

// Floating panels on X11: what the avatar and the request card need of the window manager.
namespace FloatingWindow {

enum class Focus {
    Accept, // may take the keyboard focus when clicked and is among the windows cycled through,
            // in the taskbar too (the request card)
    Refuse, // never takes it and stays out of window cycling, taskbar and pager (the avatar)
};

// Makes the top-level `window` a frameless panel that stays above other windows, full-screen ones
// included, shows on every desktop and does not activate when it appears. While a full-screen
// window is shown the window leaves the window manager's care (and is made anew for it), since
// window managers stack a focused full-screen window above every window they keep above.
// Wherever the program last moved it, it stays. Later changes of the window flags undo all this.
// Off X11 only the Qt window flags apply.
void apply(QWidget *window, Focus focus);

// Whether a compositing manager runs on the display, so translucent corners show through. Without
// one a round window needs a shape mask.
bool compositorRunning();

} // namespace FloatingWindow

} // namespace quorl
