#pragma once

#include "api/me.h"
#include "realtime/connection.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QPlainTextEdit;
class QSettings;

namespace quorl {

class AppState;
class Button;
class Dot;
class ElidedLabel;
class Header;
class SegmentedPicker;
class SpeechTranscriber;
class ToggleSwitch;

// What a signed-in member sees between sessions: the header, the availability switch, the ask
// form with dictation, and the connection with sign-out and quit. The ask text, the "who" choice
// and the dictation live as long as the view.
class IdleView : public QWidget
{
    Q_OBJECT
public:
    // "who" is read from `settings` now and written there after each change; `speech` is the
    // view's own dictation. `settings` must outlive the view.
    IdleView(AppState &state, const Me &user, QSettings &settings,
             std::unique_ptr<SpeechTranscriber> speech, QWidget *parent = nullptr);
    ~IdleView() override;

    void setUser(const Me &user);

    QString who() const { return m_who; }

private:
    void showAvailable(bool available);
    void showConnection(Connection connection);
    void showHelpers(std::optional<qint64> count);
    void showRecording(bool recording);
    void pickWho(int index);
    void updateFindHelp();
    QString typedText() const;

    AppState &m_state;
    QSettings &m_settings;
    std::unique_ptr<SpeechTranscriber> m_speech;
    QString m_who;

    Header *m_header;
    ToggleSwitch *m_available;
    ElidedLabel *m_availableCaption;
    QPlainTextEdit *m_editor;
    Button *m_dictate;
    SegmentedPicker *m_whoPicker;
    ElidedLabel *m_price;
    ElidedLabel *m_helpers;
    Button *m_findHelp;
    Dot *m_connectionDot;
    ElidedLabel *m_connectionText;
};

} // namespace quorl
