#include "ui/sessionview.h"

#include "api/timestamp.h"
#include "state/appstate.h"
#include "ui/labels.h"
#include "ui/sharecontrols.h"
#include "widgets/button.h"
#include "widgets/elidedlabel.h"
#include "widgets/photoview.h"
#include "widgets/secondticker.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quorl {

SessionView::SessionView(AppState &state, const SessionInfo &session, Scheduler &scheduler,
                         QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_session(session)
    , m_ticker(new SecondTicker(scheduler, this))
    , m_photo(new PhotoView(40))
    , m_title(Labels::text({}, TextStyle::Headline))
    , m_details(Labels::text({}, TextStyle::Caption, {ColorRole::Secondary}))
    , m_noMedia(Labels::text(QStringLiteral("No media connection for this session."),
                             TextStyle::Caption, {ColorRole::Secondary}))
    , m_end(new Button(QStringLiteral("End session"), Button::Style::Destructive))
{
    m_photo->setObjectName(QStringLiteral("photo"));
    m_photo->setPlaceholder({ColorRole::Green, 0.3});
    m_title->setObjectName(QStringLiteral("partner"));
    m_details->setObjectName(QStringLiteral("details"));
    // Digits of equal width keep the line from shifting as the clock runs.
    m_details->setFont(Typography::withMonospacedDigits(m_details->font()));
    m_noMedia->setObjectName(QStringLiteral("noMedia"));

    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(m_title);
    lines->addWidget(m_details);
    auto *partnerRow = new QHBoxLayout;
    partnerRow->setSpacing(12);
    partnerRow->addWidget(m_photo, 0, Qt::AlignVCenter);
    partnerRow->addLayout(lines, 1);

    m_end->setObjectName(QStringLiteral("endSession"));
    m_end->setControlSize(Button::ControlSize::Large);
    m_end->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_end, &Button::clicked, this, [this] { m_state.endSession(); });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addLayout(partnerRow);
    column->addWidget(m_noMedia);
    column->addWidget(m_end);

    connect(&m_state, &AppState::busyChanged, this,
            [this](bool busy) { m_end->setEnabled(!busy); });
    connect(&m_state, &AppState::mediaChanged, this, &SessionView::showMedia);
    connect(m_ticker, &SecondTicker::ticked, this, &SessionView::showClock);
    m_end->setEnabled(!m_state.busy());
    showMedia(m_state.media());
    setSession(session);
    m_ticker->start();
}

SessionView::~SessionView() = default;

void SessionView::setSession(const SessionInfo &session)
{
    m_session = session;
    m_photo->setUrl(QUrl(session.other.photoUrl.value_or(QString())));
    m_title->setText((session.role == QLatin1String("seeker") ? QStringLiteral("Helped by ")
                                                              : QStringLiteral("Helping "))
                     + session.other.firstName);
    showClock();
}

QString SessionView::elapsed(const QString &startedAt, const QDateTime &now)
{
    // An unreadable start counts as "just now" at every evaluation, which is never before the
    // last tick: the clock stays at zero.
    const std::optional<QDateTime> started = Timestamp::parse(startedAt);
    if (!started)
        return QStringLiteral("00:00");
    const qint64 seconds = std::max<qint64>(0, started->msecsTo(now) / 1000);
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void SessionView::showClock()
{
    m_details->setText(QStringLiteral("Level ") + QString::number(m_session.other.level)
                       + QStringLiteral(" · ") + elapsed(m_session.startedAt, m_ticker->now())
                       + QStringLiteral(" · ") + QString::number(m_session.rate)
                       + QStringLiteral(" credits/min"));
}

void SessionView::showMedia(SessionMedia *media)
{
    if (m_controls && m_controls->media() == media)
        return;
    if (m_controls) {
        // A control of the old media may be the caller: it goes once its signal has returned.
        m_controls->hide();
        m_controls->deleteLater();
        m_controls = nullptr;
    }
    if (media) {
        m_controls = new ShareControls(*media);
        m_controls->setObjectName(QStringLiteral("shareControls"));
        auto *column = static_cast<QVBoxLayout *>(layout());
        column->insertWidget(column->indexOf(m_noMedia), m_controls);
        m_controls->show();
    }
    m_noMedia->setVisible(!media);
}

} // namespace quorl
