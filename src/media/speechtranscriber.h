#pragma once

#include "platform/speech/speechrecognizer.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace quorl {

// Dictation for the ask form: while it records, the microphone's speech becomes American English
// text, and the whole transcription so far goes to onText after every partial result. It stops
// by itself at a final result or an error. Main thread only; isRecording notifies on every
// assignment.
class SpeechTranscriber : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
public:
    // Without a recogniser, dictation never starts.
    explicit SpeechTranscriber(std::unique_ptr<SpeechRecognizer> recognizer,
                               QObject *parent = nullptr);
    // A dictation still running is stopped: the microphone never stays open behind its owner.
    ~SpeechTranscriber() override;

    bool isRecording() const { return m_isRecording; }

    // Receives the whole transcription of the current dictation, never a piece of it.
    std::function<void(const QString &text)> onText;

    // Stops a running dictation, or asks for the permissions and starts one.
    void toggle();
    // The permission steps, then begin(); the answers come later.
    void start();
    // Ends a running dictation; does nothing when none runs.
    void stop();

Q_SIGNALS:
    void isRecordingChanged(bool isRecording);

private:
    void begin();
    void setRecording(bool isRecording);

    std::unique_ptr<SpeechRecognizer> m_recognizer;
    bool m_isRecording = false;
};

} // namespace quorl
