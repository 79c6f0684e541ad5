#include "speechsample.h"

#include <gst/gst.h>

#include <stdexcept>

namespace quorl::test::speechsample {

namespace {

constexpr char format[] = "audio/x-raw,format=S16LE,layout=interleaved,rate=16000,channels=1";

GstElement *bin(const QString &description)
{
    gst_init(nullptr, nullptr);
    GError *error = nullptr;
    GstElement *bin
        = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    if (!bin) {
        const std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot build the test source: " + text);
    }
    return bin;
}

QString silenceBranch(std::chrono::milliseconds duration)
{
    // Buffers of 10 ms.
    return QStringLiteral("audiotestsrc wave=silence samplesperbuffer=160 num-buffers=%1 ! %2")
        .arg(duration.count() / 10)
        .arg(QLatin1String(format));
}

QString recordingBranch()
{
    return QStringLiteral("filesrc location=\"%1\" ! wavparse ! audioconvert ! audioresample ! %2")
        .arg(path(), QLatin1String(format));
}

} // namespace

QString path()
{
    return QStringLiteral(QUORL_SPEECH_SAMPLE);
}

GstElement *recording()
{
    return bin(recordingBranch());
}

GstElement *recordingThenSilence(std::chrono::milliseconds silence)
{
    return bin(QStringLiteral("concat name=joined  %1 ! joined.  %2 ! joined.")
                   .arg(recordingBranch(), silenceBranch(silence)));
}

GstElement *silence(std::chrono::milliseconds duration)
{
    return bin(silenceBranch(duration));
}

} // namespace quorl::test::speechsample
