#pragma once

#include <QPointer>
#include <QWidget>

class QHBoxLayout;

namespace quorl {

class Button;
class Dot;
class ElidedLabel;
class SessionMedia;

// The media controls of a running session: mute, share or stop sharing, whether the room is
// connected, what is shared, and that the partner's screen has a window of its own. It follows
// the media's published state and changes nothing itself.
class ShareControls : public QWidget
{
    Q_OBJECT
public:
    explicit ShareControls(SessionMedia &media, QWidget *parent = nullptr);

    SessionMedia *media() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void placeStatus();

    QPointer<SessionMedia> m_media;
    Button *m_microphone;
    Button *m_share;
    Button *m_stopSharing;
    QWidget *m_status;
    Dot *m_dot;
    ElidedLabel *m_connection;
    ElidedLabel *m_sharingName;
    ElidedLabel *m_viewing;
    QHBoxLayout *m_row;
    QHBoxLayout *m_statusLine;
};

} // namespace quorl
