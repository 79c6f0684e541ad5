#include "ui/sharecontrols.h"

#include "media/sessionmedia.h"
#include "ui/dot.h"
#include "ui/labels.h"
#include "widgets/button.h"
#include "widgets/elidedlabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quorl {

ShareControls::ShareControls(SessionMedia &media, QWidget *parent)
    : QWidget(parent)
    , m_media(&media)
    , m_microphone(new Button({}, Button::Style::Default))
    , m_share(new Button(QStringLiteral("Share…"), Button::Style::Default))
    , m_stopSharing(new Button(QStringLiteral("Stop sharing"), Button::Style::Destructive))
    , m_status(new QWidget)
    , m_dot(new Dot)
    , m_connection(Labels::text({}, TextStyle::Caption, {ColorRole::Secondary}))
    , m_sharingName(Labels::text({}, TextStyle::Caption, {ColorRole::Blue}))
    , m_viewing(Labels::text({}, TextStyle::Caption, {ColorRole::Secondary}))
    , m_row(new QHBoxLayout)
    , m_statusLine(new QHBoxLayout)
{
    m_microphone->setObjectName(QStringLiteral("microphone"));
    // The title follows micMuted, which changes only once the switch has worked.
    connect(m_microphone, &Button::clicked, this, [this] {
        if (m_media)
            m_media->setMicrophone(m_media->micMuted());
    });
    m_share->setObjectName(QStringLiteral("share"));
    m_share->setSymbol(QStringLiteral("rectangle.on.rectangle"));
    connect(m_share, &Button::clicked, this, [this] {
        if (m_media)
            m_media->openSharePicker();
    });
    m_stopSharing->setObjectName(QStringLiteral("stopSharing"));
    m_stopSharing->setSymbol(QStringLiteral("rectangle.on.rectangle.slash"));
    connect(m_stopSharing, &Button::clicked, this, [this] {
        if (m_media)
            m_media->stopSharing();
    });
    m_status->setObjectName(QStringLiteral("mediaStatus"));
    m_dot->setObjectName(QStringLiteral("mediaDot"));
    m_connection->setObjectName(QStringLiteral("mediaConnection"));
    m_connection->setMaximumLineCount(1);
    auto *status = new QHBoxLayout(m_status);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(8);
    status->addWidget(m_dot, 0, Qt::AlignVCenter);
    status->addWidget(m_connection, 0, Qt::AlignVCenter);
    m_sharingName->setObjectName(QStringLiteral("sharingName"));
    m_viewing->setObjectName(QStringLiteral("viewing"));

    m_row->setSpacing(8);
    for (Button *button : {m_microphone, m_share, m_stopSharing})
        m_row->addWidget(button, 0, Qt::AlignLeft | Qt::AlignVCenter);
    m_row->addStretch(1);
    m_row->addWidget(m_status, 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addLayout(m_row);
    column->addLayout(m_statusLine);
    column->addWidget(m_sharingName);
    column->addWidget(m_viewing);

    for (const auto signal : {&SessionMedia::connectedChanged, &SessionMedia::micMutedChanged,
                              &SessionMedia::sharingChanged, &SessionMedia::remoteSharingChanged})
        connect(&media, signal, this, &ShareControls::refresh);
    connect(&media, &SessionMedia::sharingNameChanged, this, &ShareControls::refresh);
    refresh();
}

SessionMedia *ShareControls::media() const
{
    return m_media;
}

void ShareControls::refresh()
{
    if (!m_media)
        return;
    const SessionMedia &media = *m_media;
    const bool connected = media.connected();

    m_microphone->setText(media.micMuted() ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
    m_microphone->setSymbol(media.micMuted() ? QStringLiteral("mic.slash.fill")
                                             : QStringLiteral("mic.fill"));
    m_microphone->setEnabled(connected);

    m_share->setVisible(!media.sharing());
    m_share->setEnabled(connected);
    // Stopping a share works also while the room reconnects.
    m_stopSharing->setVisible(media.sharing());

    m_dot->setColor({connected ? ColorRole::Green : ColorRole::Orange});
    m_connection->setText(connected ? QStringLiteral("Media connected")
                                    : QStringLiteral("Connecting media…"));

    const std::optional<QString> name = media.sharingName();
    m_sharingName->setVisible(media.sharing() && name.has_value());
    m_sharingName->setText(QStringLiteral("Sharing: ") + name.value_or(QString()));

    m_viewing->setVisible(media.remoteSharing());
    m_viewing->setText(QStringLiteral("Viewing ") + media.otherName()
                       + QStringLiteral("'s screen in a separate window."));
    placeStatus();
}

void ShareControls::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeStatus();
}

// The buttons keep their size and their titles whole: when the row cannot also hold the
// connection, the connection goes on a line of its own under them; when it cannot even hold the
// buttons (a large desktop font), they stand one under the other.
void ShareControls::placeStatus()
{
    int buttons = 0;
    for (const Button *button : {m_microphone, m_share, m_stopSharing}) {
        if (!button->isHidden())
            buttons += button->sizeHint().width() + m_row->spacing();
    }
    const QBoxLayout::Direction direction
        = buttons - m_row->spacing() <= width() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (m_row->direction() != direction)
        m_row->setDirection(direction);
    const bool inRow
        = direction == QBoxLayout::LeftToRight && buttons + m_status->sizeHint().width() <= width();
    if (inRow == (m_row->indexOf(m_status) >= 0))
        return;
    if (inRow) {
        m_statusLine->removeWidget(m_status);
        m_row->addWidget(m_status, 0, Qt::AlignVCenter);
    } else {
        m_row->removeWidget(m_status);
        m_statusLine->addWidget(m_status, 0, Qt::AlignLeft | Qt::AlignVCenter);
    }
}

} // namespace quorl
