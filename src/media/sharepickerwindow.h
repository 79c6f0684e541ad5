#pragma once

#include "media/sharesource.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace quorl {

class SharePickerView;
class ShareSourceLoader;

// The "Share your screen" window: the share picker view over its own source list, above
// ordinary windows. Created hidden; the owner opens it each time the member wants to share and
// dismisses it when the session's media is left. A pick hands the source to the owner's callback
// first, then stops the list and hides the window; "Cancel", Escape and the close button stop
// the list and hide it. Closing never destroys it: the next opening shows the same tab, search
// text and selection.
class SharePickerWindow : public QWidget
{
    Q_OBJECT
public:
    using OnPick = std::function<void(const ShareSource &source)>;

    SharePickerWindow(std::unique_ptr<ShareSourceLoader> loader, OnPick onPick,
                      QWidget *parent = nullptr);
    ~SharePickerWindow() override;

    ShareSourceLoader &loader() const { return *m_loader; }
    SharePickerView &view() const { return *m_view; }

    // Starts (or restarts) the list and brings the window to the front, active.
    void open();
    // Stops the list and hides the window, keeping both for the next opening.
    void dismiss();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    const std::unique_ptr<ShareSourceLoader> m_loader;
    SharePickerView *m_view;
};

} // namespace quorl
