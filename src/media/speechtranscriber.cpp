#include "speechtranscriber.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace quorl {

SpeechTranscriber::SpeechTranscriber(std::unique_ptr<SpeechRecognizer> recognizer, QObject *parent)
    : QObject(parent)
    , m_recognizer(std::move(recognizer))
{
}

SpeechTranscriber::~SpeechTranscriber()
{
    // Observers of a transcriber being destroyed are not told.
    if (m_isRecording)
        m_recognizer->stop();
}

void SpeechTranscriber::toggle()
{
    if (m_isRecording)
        stop();
    else
        start();
}

void SpeechTranscriber::start()
{
    if (!m_recognizer)
        return;
    // Refusals are silent: the button simply keeps its idle look.
    m_recognizer->requestAuthorization(
        [self = QPointer(this)](SpeechRecognizer::Authorization status) {
            if (!self || status != SpeechRecognizer::Authorization::Authorized)
                return;
            self->m_recognizer->requestMicrophoneAccess([self](bool granted) {
                if (self && granted)
                    self->begin();
            });
        });
}

void SpeechTranscriber::begin()
{
    if (!m_recognizer->isAvailable() || m_isRecording)
        return;
    // The handler runs on the recogniser's thread; everything it does happens on the main thread.
    const auto handler = [self = QPointer(this)](const std::optional<RecognitionResult> &result,
                                                 const std::optional<QString> &error) {
        std::optional<QString> text;
        if (result)
            text = result->transcription;
        const bool finished = error || (result && result->isFinal);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, text, finished] {
                if (!self)
                    return;
                if (text && self->onText)
                    self->onText(*text);
                // The callback may have let the transcriber go.
                if (finished && self)
                    self->stop();
            },
            Qt::QueuedConnection);
    };
    if (!m_recognizer->start(m_recognizer->supportsOnDeviceRecognition(), handler))
        return;
    setRecording(true);
}

void SpeechTranscriber::stop()
{
    if (!m_isRecording)
        return;
    m_recognizer->stop();
    setRecording(false);
}

void SpeechTranscriber::setRecording(bool isRecording)
{
    m_isRecording = isRecording;
    Q_EMIT isRecordingChanged(m_isRecording);
}

} // namespace quorl
