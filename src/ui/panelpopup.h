#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

namespace quorl {

class PanelView;

// The panel in a popup window under the avatar: as wide and as tall as the panel, closing on a
// click anywhere outside it, on Escape and when dismissed, and on nothing else: Qt would also
// close it whenever the application shows a window of its own, such as the viewer. (Qt keeps
// the release of the press that closes a popup from the window under the pointer, so a click on
// the avatar only closes it.)
class PanelPopup : public QWidget
{
    Q_OBJECT
public:
    // Space between the avatar and the popup.
    static constexpr int gap = 6;

    // Takes `panel`; `anchor` is the avatar window the popup opens beside.
    PanelPopup(PanelView *panel, QWidget *anchor);

    PanelView *panel() const { return m_panel; }

    // Shows the popup beside the anchor and gives it the keyboard, the ask form first.
    void open();
    // Closes the popup.
    void dismiss();

    // Keeps the popup off `window` (the request card) while that is shown, moving it when the
    // window comes, goes or moves.
    void setKeepClear(QWidget *window);

    // Where a popup of `size` goes for an anchor at `anchor` on a screen whose usable area is
    // `area` (global coordinates, y downward): centred below the anchor, shifted sideways to stay
    // inside the area; above the anchor when there is no room below. When that would cover
    // `keepClear`, below it instead, or above it without room below; where neither fits it stays.
    static QPoint placement(const QRect &anchor, const QSize &size, const QRect &area,
                            const std::optional<QRect> &keepClear = std::nullopt);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    PanelView *m_panel;
    QPointer<QWidget> m_anchor;
    QPointer<QWidget> m_keepClear;
    bool m_dismissing = false;
};

} // namespace quorl
