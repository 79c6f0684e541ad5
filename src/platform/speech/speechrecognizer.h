#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorl {

// One result of a running dictation.
struct RecognitionResult
{
    // The best transcription of everything heard so far, never a piece of it.
    QString transcription;
    // The last result of this dictation.
    bool isFinal = false;
    // How much audio, from the start of the dictation, the result covers.
    std::chrono::microseconds audioTime{};
};

// A recogniser of American English speech from the member's microphone. Main thread only,
// except for the result handler, which runs on the recogniser's own thread.
class SpeechRecognizer
{
public:
    enum class Authorization { NotDetermined = 0, Denied = 1, Restricted = 2, Authorized = 3 };

    // Called repeatedly with a result, an error, or both, until a final result or an error has
    // been reported or stop() returned. It runs on the recogniser's thread and must only hand
    // the call on, never call the recogniser.
    using ResultHandler = std::function<void(const std::optional<RecognitionResult> &result,
                                             const std::optional<QString> &error)>;

    virtual ~SpeechRecognizer() = default;

    // Each answer comes once, on the main thread, always after the call has returned.
    virtual void requestAuthorization(std::function<void(Authorization status)> answer) = 0;
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> answer) = 0;

    // Whether it can recognise now; whether it can do so without the network.
    virtual bool isAvailable() const = 0;
    virtual bool supportsOnDeviceRecognition() const = 0;

    // Starts listening with partial results on; with onDeviceOnly nothing may go to the network.
    // Returns false, with nothing running, when the audio could not start. A device that fails
    // only once it runs reports an error through the handler.
    virtual bool start(bool onDeviceOnly, ResultHandler handler) = 0;
    // Ends the audio and the recognition; the handler is not called again once it returns. Does
    // nothing when nothing runs.
    virtual void stop() = 0;
};

} // namespace quorl
