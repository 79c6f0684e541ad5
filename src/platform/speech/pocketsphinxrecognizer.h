#pragma once

#include "speechrecognizer.h"

#include <QString>

#include <functional>
#include <memory>

typedef struct _GstElement GstElement;

namespace quorl {

// Dictation with PocketSphinx, entirely on this machine: the microphone runs through GStreamer
// (source → audioconvert → audioresample → 16 kHz mono 16-bit → queue → appsink) and every
// 2048-frame block is decoded on the streaming thread as it arrives. A dictation is one
// utterance: it ends with a final result at the first pause, or when the audio ends. The model
// loads on the thread pool when the first dictation starts (the audio waits in the queue
// meanwhile) and is kept for the recogniser's life. Linux asks no permission for either speech
// recognition or the microphone.
class PocketSphinxRecognizer : public SpeechRecognizer
{
public:
    static constexpr int blockFrames = 2048;

    struct Options
    {
        // Makes the capturing element (a bin with a "src" pad will do); the desktop's default
        // microphone unless set (tests play a file).
        std::function<GstElement *()> source;
        // The folder of the American English model; the packaged one unless set.
        QString modelDirectory;
    };

    PocketSphinxRecognizer();
    explicit PocketSphinxRecognizer(Options options);
    ~PocketSphinxRecognizer() override;

    void requestAuthorization(std::function<void(Authorization status)> answer) override;
    void requestMicrophoneAccess(std::function<void(bool granted)> answer) override;
    bool isAvailable() const override;
    bool supportsOnDeviceRecognition() const override { return true; }
    bool start(bool onDeviceOnly, ResultHandler handler) override;
    void stop() override;

    // Shared with GStreamer's callbacks; opaque outside the implementation.
    struct Dictation;
    struct Model;

private:
    Options m_options;
    std::shared_ptr<Model> m_model;
    std::shared_ptr<Dictation> m_dictation;
    GstElement *m_pipeline = nullptr;
};

} // namespace quorl
