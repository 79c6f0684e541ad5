#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

namespace quorl {

class PanelView;

// The panel in a floating window under the avatar, as wide and as tall as the panel. It takes
// no grab: it has the keyboard only when the member opens it or clicks into it, and a click
// meant for another window reaches that window. It closes on the avatar's click, on Escape, on a
// press in another of the application's windows, when the window manager gives the keyboard it
// had to another program, and when dismissed; a quit closes it like any window.
class PanelPopup : public QWidget
{
    Q_OBJECT
public:
    // Space between the avatar and the popup.
    static constexpr int gap = 6;

    // Whether opening takes the keyboard (the member asked for the panel) or leaves it where it
    // is (the panel came by itself).
    enum class Keyboard { Take, Leave };

    // Takes `panel`; `anchor` is the avatar window the popup opens beside.
    PanelPopup(PanelView *panel, QWidget *anchor);
    ~PanelPopup() override;

    PanelView *panel() const { return m_panel; }

    // Shows the popup beside the anchor; with Keyboard::Take it gets the keyboard, the ask form
    // first.
    void open(Keyboard keyboard);
    // Closes the popup.
    void dismiss();

    // Keeps the popup off `window` (the request card) while that is shown, moving it when the
    // window comes, goes or moves.
    void setKeepClear(QWidget *window);

    // Where a popup of `size` goes for an anchor at `anchor` on a screen whose usable area is
    // `area` (global coordinates, y downward): centred below the anchor, shifted sideways to stay
    // inside the area; above the anchor when there is no room below, over it when there is room
    // on neither side. When that would cover `keepClear`: below it, or above it; where neither
    // fits, beside the two of them at the height it would have had, or beside it alone. Only an
    // area too narrow for both side by side leaves it covered.
    static QPoint placement(const QRect &anchor, const QSize &size, const QRect &area,
                            const std::optional<QRect> &keepClear = std::nullopt);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    void activeWindowNamed(quint32 window);

    PanelView *m_panel;
    QPointer<QWidget> m_anchor;
    QPointer<QWidget> m_keepClear;
    // Whether the popup had the keyboard since it was last shown.
    bool m_hadKeyboard = false;
};

} // namespace quorl
