#include "ui/requestcardview.h"

#include "api/clock.h"
#include "ui/labels.h"
#include "widgets/button.h"
#include "widgets/elidedlabel.h"
#include "widgets/photoview.h"
#include "widgets/secondticker.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quorl {

namespace {

// The card takes the keyboard only for Return; a button with the focus would look as if
// Return pressed it.
Button *smallButton(const QString &title, Button::Style style)
{
    auto *button = new Button(title, style);
    button->setControlSize(Button::ControlSize::Small);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

RequestCardView::RequestCardView(Scheduler &scheduler, QWidget *parent)
    : RoundedFrame(parent)
    , m_ticker(new SecondTicker(scheduler, this))
    , m_now(Clock::now())
    , m_content(new QWidget(this))
    , m_photo(new PhotoView(36))
    , m_title(Labels::text({}, TextStyle::Headline))
    , m_tags(Labels::text({}, TextStyle::Caption, {ColorRole::Secondary}))
    , m_countdown(Labels::text({}, TextStyle::Caption, {ColorRole::Secondary}))
    , m_preview(Labels::text({}, TextStyle::Callout))
    , m_summary(Labels::text({}, TextStyle::Caption, {ColorRole::Secondary}))
    , m_estimate(Labels::text({}, TextStyle::Caption, {ColorRole::Secondary}))
    , m_pass(smallButton(QStringLiteral("Pass"), Button::Style::Default))
    , m_accept(smallButton(QStringLiteral("Accept"), Button::Style::Prominent))
{
    setCornerRadius(14);
    m_photo->setObjectName(QStringLiteral("photo"));
    m_title->setObjectName(QStringLiteral("title"));
    m_tags->setObjectName(QStringLiteral("tags"));
    m_countdown->setObjectName(QStringLiteral("countdown"));
    m_countdown->setFont(Typography::withMonospacedDigits(m_countdown->font()));
    m_preview->setObjectName(QStringLiteral("preview"));
    m_preview->setMaximumLineCount(3);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setMaximumLineCount(2);
    m_estimate->setObjectName(QStringLiteral("estimate"));
    m_pass->setObjectName(QStringLiteral("pass"));
    m_accept->setObjectName(QStringLiteral("accept"));
    m_accept->setKey(Button::Key::Default);

    auto *names = new QVBoxLayout;
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(2);
    names->addWidget(m_title);
    names->addWidget(m_tags);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(m_photo, 0, Qt::AlignVCenter);
    header->addLayout(names, 1);
    header->addWidget(m_countdown, 0, Qt::AlignVCenter);

    auto *footer = new QHBoxLayout;
    footer->addWidget(m_estimate, 1, Qt::AlignVCenter);
    footer->addWidget(m_pass, 0, Qt::AlignVCenter);
    footer->addWidget(m_accept, 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(10);
    column->addLayout(header);
    column->addWidget(m_preview);
    column->addWidget(m_summary);
    column->addLayout(footer);

    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(m_content);
    setFixedWidth(cardWidth);

    connect(m_pass, &Button::clicked, this, &RequestCardView::passClicked);
    connect(m_accept, &Button::clicked, this, &RequestCardView::acceptClicked);
    connect(m_ticker, &SecondTicker::ticked, this, [this](const QDateTime &now) {
        m_now = now;
        showCountdown();
    });
    setCard(std::nullopt);
}

RequestCardView::~RequestCardView() = default;

void RequestCardView::setCard(const std::optional<RequestCard> &card)
{
    m_card = card;
    m_content->setVisible(card.has_value());
    if (!card) {
        m_ticker->stop();
        setFill(std::nullopt);
        setStroke(std::nullopt);
        updateGeometry();
        return;
    }
    setFill(RoleColor{ColorRole::WindowBackground});
    setStroke(RoleColor{ColorRole::Blue, 0.4}, 1);

    const QUrl photo
        = card->seeker.photoUrl ? QUrl(*card->seeker.photoUrl, QUrl::StrictMode) : QUrl();
    m_photo->setUrl(photo.isValid() ? photo : QUrl());
    m_title->setText(card->seeker.firstName + QStringLiteral(" · Level ")
                     + QString::number(card->seeker.level));
    m_tags->setText(card->tags.join(QStringLiteral(" · ")));
    m_preview->setText(QStringLiteral("“") + card->descriptionPreview + QStringLiteral("”"));
    const bool distinctSummary
        = card->screenshotSummary && *card->screenshotSummary != card->descriptionPreview;
    m_summary->setText(distinctSummary ? *card->screenshotSummary : QString());
    m_summary->setVisible(distinctSummary);
    m_estimate->setText(QStringLiteral("~") + QString::number(card->estimatedMinutes)
                        + QStringLiteral(" min · +") + QString::number(card->estimatedCredits)
                        + QStringLiteral(" credits"));
    m_now = Clock::now();
    m_ticker->start();
    showCountdown();
    updateGeometry();
}

QString RequestCardView::countdown(const QDateTime &expiry, const QDateTime &now)
{
    const qint64 left = now.msecsTo(expiry);
    return QString::number(left > 0 ? left / 1000 : 0) + u's';
}

void RequestCardView::showCountdown()
{
    if (m_card)
        m_countdown->setText(countdown(m_card->expiry(), m_now));
}

QSize RequestCardView::sizeHint() const
{
    if (!m_card)
        return {cardWidth, 1};
    return {cardWidth, heightForWidth(cardWidth)};
}

QSize RequestCardView::minimumSizeHint() const
{
    return sizeHint();
}

} // namespace quorl
