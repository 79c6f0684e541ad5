#pragma once

#include "api/requestcard.h"
#include "widgets/roundedframe.h"

#include <QDateTime>

#include <optional>

namespace quorl {

class Button;
class ElidedLabel;
class PhotoView;
class Scheduler;
class SecondTicker;

// The request card: who asks (photo, first name and level), the request's tags, the seconds
// left, the quoted preview, the summary of the seeker's screen when there is a distinct one, the
// estimate, and "Pass" and "Accept" (Return). 340 wide and as tall as the card; without a card a
// transparent strip 1 high.
class RequestCardView : public RoundedFrame
{
    Q_OBJECT
public:
    static constexpr int cardWidth = 340;
    static constexpr int padding = 14;

    // `scheduler` drives the countdown's one-second ticks; it must outlive the view.
    explicit RequestCardView(Scheduler &scheduler, QWidget *parent = nullptr);
    ~RequestCardView() override;

    std::optional<RequestCard> card() const { return m_card; }
    // The card to show, or none. A card shown takes the current time for its countdown, which
    // then moves with each tick.
    void setCard(const std::optional<RequestCard> &card);

    // Whole seconds from `now` to `expiry`, cut toward zero and never below zero, then "s".
    static QString countdown(const QDateTime &expiry, const QDateTime &now);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void passClicked();
    void acceptClicked();

private:
    void showCountdown();

    SecondTicker *m_ticker;
    std::optional<RequestCard> m_card;
    QDateTime m_now;
    QWidget *m_content;
    PhotoView *m_photo;
    ElidedLabel *m_title;
    ElidedLabel *m_tags;
    ElidedLabel *m_countdown;
    ElidedLabel *m_preview;
    ElidedLabel *m_summary;
    ElidedLabel *m_estimate;
    Button *m_pass;
    Button *m_accept;
};

} // namespace quorl
