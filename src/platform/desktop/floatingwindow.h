#pragma once

class QWidget;

namespace quorl {

// Floating panels on X11: what the avatar and the request card need of the window manager.
namespace FloatingWindow {

enum class Focus {
    Accept, // may take the keyboard focus when clicked (the request card)
    Refuse, // never takes it (the avatar)
};

// Makes the top-level `window` a frameless panel that stays above other windows, shows on every
// desktop, stays out of the taskbar and pager and does not activate when it appears. The hints
// are set again at every show, since a window manager drops them when a window is hidden; later
// changes of the window flags undo them. Off X11 only the Qt window flags apply.
void apply(QWidget *window, Focus focus);

// Whether a compositing manager runs on the display, so translucent corners show through. Without
// one a round window needs a shape mask.
bool compositorRunning();

} // namespace FloatingWindow

} // namespace quorl
