#pragma once

#include <functional>
#include <memory>

namespace quorl {

struct ShareSource;

// The window in which the member picks the one window or display to share. The session media
// makes one the first time the member opens it, shows that one again at every later opening, and
// dismisses and drops it when it leaves the session.
class SharePicker
{
public:
    // Called with the source the member picked, before the picker stops its list and hides.
    using OnPick = std::function<void(const ShareSource &source)>;
    using Factory = std::function<std::unique_ptr<SharePicker>(OnPick onPick)>;

    virtual ~SharePicker() = default;

    // Starts (or restarts) the list of sources and shows the window in front, active.
    virtual void open() = 0;
    // Stops the list and hides the window without destroying it.
    virtual void dismiss() = 0;
};

} // namespace quorl
