#include "fakespeechrecognizer.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <thread>

namespace quorl::test {

namespace {

void post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

} // namespace

void FakeSpeechRecognizer::Control::releaseAnswers()
{
    for (auto &answer : std::exchange(heldAnswers, {}))
        post(std::move(answer));
}

void FakeSpeechRecognizer::Control::deliver(const std::optional<RecognitionResult> &result,
                                            const std::optional<QString> &error)
{
    if (!handler)
        return;
    std::thread([handler = handler, result, error] { handler(result, error); }).join();
}

FakeSpeechRecognizer::FakeSpeechRecognizer(std::shared_ptr<Control> control)
    : m_control(std::move(control))
{
}

void FakeSpeechRecognizer::requestAuthorization(std::function<void(Authorization status)> answer)
{
    ++m_control->authorizationRequests;
    this->answer([answer, status = m_control->authorization] { answer(status); });
}

void FakeSpeechRecognizer::requestMicrophoneAccess(std::function<void(bool granted)> answer)
{
    ++m_control->microphoneRequests;
    this->answer([answer, granted = m_control->microphoneGranted] { answer(granted); });
}

void FakeSpeechRecognizer::answer(std::function<void()> answer)
{
    if (m_control->holdAnswers)
        m_control->heldAnswers.append(std::move(answer));
    else
        post(std::move(answer));
}

bool FakeSpeechRecognizer::start(bool onDeviceOnly, ResultHandler handler)
{
    ++m_control->starts;
    m_control->onDeviceOnly = onDeviceOnly;
    if (m_control->startFails)
        return false;
    m_control->running = true;
    m_control->handler = std::move(handler);
    return true;
}

void FakeSpeechRecognizer::stop()
{
    if (!m_control->running)
        return;
    ++m_control->stops;
    m_control->running = false;
    m_control->handler = nullptr;
}

RecognitionResult partialResult(const QString &transcription)
{
    return RecognitionResult{transcription, false, {}};
}

RecognitionResult finalResult(const QString &transcription)
{
    return RecognitionResult{transcription, true, {}};
}

} // namespace quorl::test
