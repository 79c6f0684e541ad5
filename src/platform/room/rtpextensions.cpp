#include "rtpextensions.h"

#include <gst/gst.h>
#include <gst/rtp/rtp.h>

namespace quorl::RtpExtensions {

namespace {

constexpr unsigned midId = 1;
constexpr unsigned transportCcId = 2;
constexpr unsigned audioLevelId = 3;

const char *const midUri = "urn:ietf:params:rtp-hdrext:sdes:mid";
const char *const transportCcUri
    = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
const char *const audioLevelUri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";

GstElement *add(GstElement *payloader, const char *uri, unsigned id)
{
    GstRTPHeaderExtension *extension = gst_rtp_header_extension_create_from_uri(uri);
    if (!extension)
        return nullptr;
    gst_rtp_header_extension_set_id(extension, id);
    g_signal_emit_by_name(payloader, "add-extension", extension);
    gst_object_unref(extension);
    return GST_ELEMENT(extension);
}

QString field(unsigned id, const char *uri)
{
    return QStringLiteral(",extmap-%1=(string)%2").arg(id).arg(QString::fromLatin1(uri));
}

} // namespace

GstElement *addToVideo(GstElement *payloader)
{
    add(payloader, transportCcUri, transportCcId);
    return add(payloader, midUri, midId);
}

GstElement *addToAudio(GstElement *payloader)
{
    add(payloader, transportCcUri, transportCcId);
    add(payloader, audioLevelUri, audioLevelId);
    return add(payloader, midUri, midId);
}

void setMid(GstElement *midExtension, const QString &mid)
{
    if (midExtension)
        g_object_set(midExtension, "mid", mid.toUtf8().constData(), nullptr);
}

QString videoCapsFields()
{
    return field(midId, midUri) + field(transportCcId, transportCcUri);
}

QString audioCapsFields()
{
    return field(midId, midUri) + field(transportCcId, transportCcUri)
        + field(audioLevelId, audioLevelUri);
}

} // namespace quorl::RtpExtensions
