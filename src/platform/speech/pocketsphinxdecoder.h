#pragma once

#include <QString>

#include <cstdint>
#include <span>

struct ps_decoder_s;

namespace quorl {

// PocketSphinx's decoder with the American English model: 16 kHz mono 16-bit samples in, the
// best hypothesis out, with its own detection of where speech starts and pauses. Not thread-safe:
// one thread at a time.
class PocketSphinxDecoder
{
public:
    static constexpr int sampleRate = 16000;

    // The folder of the American English model that the system's package installs.
    static QString packagedModel();
    // Whether the model's files are in the folder (the acoustic model in "en-us", the language
    // model and the dictionary beside it).
    static bool hasModel(const QString &modelDirectory);

    // Loads the model, a fraction of a second of work; throws std::runtime_error when it cannot.
    explicit PocketSphinxDecoder(const QString &modelDirectory);
    ~PocketSphinxDecoder();
    PocketSphinxDecoder(const PocketSphinxDecoder &) = delete;
    PocketSphinxDecoder &operator=(const PocketSphinxDecoder &) = delete;

    // Starts a fresh utterance; what was heard before is forgotten.
    void startUtterance();
    // Throws std::runtime_error when the decoder rejects the samples.
    void process(std::span<const int16_t> samples);
    // Whether the samples so far end inside speech (a pause ends it).
    bool inSpeech() const;
    // The best transcription of the utterance so far, empty when none.
    QString hypothesis() const;
    // Ends the utterance and returns its final transcription, empty when none.
    QString endUtterance();

private:
    ps_decoder_s *m_decoder = nullptr;
    bool m_inUtterance = false;
};

} // namespace quorl
