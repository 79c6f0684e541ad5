#pragma once

#include "platform/speech/speechrecognizer.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace quorl::test {

// A recogniser that hears nothing by itself: tests set its answers and availability, deliver
// results from another thread as a real one would, and watch what it was asked to do.
class FakeSpeechRecognizer : public SpeechRecognizer
{
public:
    // Shared with the test, so it outlives the recogniser that a transcriber owns.
    struct Control
    {
        Authorization authorization = Authorization::Authorized;
        bool microphoneGranted = true;
        bool available = true;
        bool onDevice = true;
        bool startFails = false;
        // Permission answers wait for releaseAnswers() instead of coming on the next turn.
        bool holdAnswers = false;

        int authorizationRequests = 0;
        int microphoneRequests = 0;
        int starts = 0;
        int stops = 0;
        bool running = false;
        std::optional<bool> onDeviceOnly;

        // Posts the held answers to the main thread, in the order they were asked for.
        void releaseAnswers();
        // Calls the running dictation's handler from a thread of its own; does nothing when none
        // runs.
        void deliver(const std::optional<RecognitionResult> &result,
                     const std::optional<QString> &error = std::nullopt);

        QList<std::function<void()>> heldAnswers;
        ResultHandler handler;
    };

    explicit FakeSpeechRecognizer(std::shared_ptr<Control> control);

    void requestAuthorization(std::function<void(Authorization status)> answer) override;
    void requestMicrophoneAccess(std::function<void(bool granted)> answer) override;
    bool isAvailable() const override { return m_control->available; }
    bool supportsOnDeviceRecognition() const override { return m_control->onDevice; }
    bool start(bool onDeviceOnly, ResultHandler handler) override;
    void stop() override;

private:
    void answer(std::function<void()> answer);

    std::shared_ptr<Control> m_control;
};

// A partial or final result of the whole transcription so far.
RecognitionResult partialResult(const QString &transcription);
RecognitionResult finalResult(const QString &transcription);

} // namespace quorl::test
