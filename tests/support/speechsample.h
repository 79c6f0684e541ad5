#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <vector>

typedef struct _GstElement GstElement;

namespace quorl::test::speechsample {

// A sentence spoken by flite's "rms" voice, recorded at build time: 16 kHz mono 16-bit WAV.
QString path();

// The recording's samples; throws std::runtime_error when it cannot be read.
std::vector<int16_t> samples();

// Sources for the recogniser, as bins with a "src" pad: the recording alone, so the audio ends
// right after the speech; or followed by silence, long enough for a pause to end the utterance.
GstElement *recording();
GstElement *recordingThenSilence(std::chrono::milliseconds silence);
// The recording at the pace of speech rather than as fast as it can be read.
GstElement *recordingInRealTime();
// Silence only.
GstElement *silence(std::chrono::milliseconds duration);

} // namespace quorl::test::speechsample
