#include "speechsample.h"

#include <QFile>
#include <QtEndian>

#include <gst/gst.h>

#include <stdexcept>

namespace quorl::test::speechsample {

namespace {

// An element rather than bare caps, so a branch may end the description.
constexpr char format[]
    = "capsfilter caps=\"audio/x-raw,format=S16LE,layout=interleaved,rate=16000,channels=1\"";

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

std::vector<int16_t> samples()
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open the recording");
    const QByteArray wav = file.readAll();
    // RIFF chunks after the 12-byte header: a 4-byte name and a little-endian 32-bit size each.
    for (qsizetype at = 12; at + 8 <= wav.size();) {
        const QByteArray name = wav.mid(at, 4);
        const qsizetype size = qFromLittleEndian<quint32>(wav.constData() + at + 4);
        if (name == "data") {
            const QByteArray data = wav.mid(at + 8, size);
            std::vector<int16_t> result(data.size() / 2);
            for (size_t i = 0; i < result.size(); ++i)
                result[i] = qFromLittleEndian<qint16>(data.constData() + 2 * i);
            return result;
        }
        at += 8 + size + (size & 1);
    }
    throw std::runtime_error("the recording holds no samples");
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

GstElement *recordingInRealTime()
{
    return bin(recordingBranch() + QStringLiteral(" ! identity sync=true"));
}

GstElement *silence(std::chrono::milliseconds duration)
{
    return bin(silenceBranch(duration));
}

} // namespace quorl::test::speechsample
