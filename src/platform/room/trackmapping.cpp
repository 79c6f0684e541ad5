#include "trackmapping.h"

#include <QRegularExpression>
#include <QStringList>

namespace quorl::TrackMapping {

Msid msidOf(const QString &sdp, const QString &mid)
{
    static const QRegularExpression msidLine(QStringLiteral("^a=msid:(\\S+)(?: (\\S+))?$"));
    static const QRegularExpression ssrcLine(
        QStringLiteral("^a=ssrc:\\d+ msid:(\\S+)(?: (\\S+))?$"));
    Msid fromMsid;
    Msid fromSsrc;
    bool inSection = false;
    for (const QString &raw : sdp.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u"m=")) {
            if (inSection)
                break;
            fromMsid = fromSsrc = {};
            inSection = false;
            continue;
        }
        if (line == QStringLiteral("a=mid:") + mid) {
            inSection = true;
            continue;
        }
        if (const auto match = msidLine.match(line);
            match.hasMatch() && fromMsid.streamId.isEmpty())
            fromMsid = {match.captured(1), match.captured(2)};
        else if (const auto ssrc = ssrcLine.match(line);
                 ssrc.hasMatch() && fromSsrc.streamId.isEmpty())
            fromSsrc = {ssrc.captured(1), ssrc.captured(2)};
    }
    if (!inSection)
        return {};
    return fromMsid.streamId.isEmpty() ? fromSsrc : fromMsid;
}

QString directionOf(const QString &sdp, const QString &mid)
{
    bool inSection = false;
    QString direction = QStringLiteral("sendrecv");
    for (const QString &raw : sdp.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u"m=")) {
            if (inSection)
                break;
            direction = QStringLiteral("sendrecv");
        } else if (line == QStringLiteral("a=mid:") + mid) {
            inSection = true;
        } else if (line == u"a=sendonly" || line == u"a=recvonly" || line == u"a=inactive"
                   || line == u"a=sendrecv") {
            direction = line.mid(2);
        }
    }
    return inSection ? direction : QString();
}

QMap<QString, QStringList> ssrcsByMid(const QString &sdp)
{
    static const QRegularExpression ssrcLine(QStringLiteral("^a=ssrc:(\\d+) "));
    QMap<QString, QStringList> ssrcs;
    QString mid;
    QStringList section;
    const auto finish = [&] {
        if (!mid.isEmpty())
            ssrcs.insert(mid, section);
        mid.clear();
        section.clear();
    };
    for (const QString &raw : sdp.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u"m="))
            finish();
        else if (line.startsWith(u"a=mid:"))
            mid = line.mid(6);
        else if (const auto match = ssrcLine.match(line);
                 match.hasMatch() && !section.contains(match.captured(1)))
            section.append(match.captured(1));
    }
    finish();
    return ssrcs;
}

QString withMediaMsid(const QString &sdp)
{
    static const QRegularExpression ssrcMsid(QStringLiteral("^a=ssrc:\\d+ msid:(\\S+ \\S+)$"));
    QStringList lines = sdp.split(u'\n');
    const QString ending = sdp.contains(u"\r\n") ? QStringLiteral("\r") : QString();
    // Sections from the last, so insertions leave the earlier indices valid.
    qsizetype end = lines.size();
    while (!lines.isEmpty() && lines[end - 1].trimmed().isEmpty() && end > 0)
        --end;
    for (qsizetype start = end - 1; start >= 0; --start) {
        if (!lines[start].startsWith(u"m="))
            continue;
        QString named;
        bool hasMsid = false;
        for (qsizetype i = start + 1; i < end; ++i) {
            const QString line = lines[i].trimmed();
            hasMsid = hasMsid || line.startsWith(u"a=msid:");
            if (const auto match = ssrcMsid.match(line); match.hasMatch() && named.isEmpty())
                named = match.captured(1);
        }
        if (!named.isEmpty() && !hasMsid)
            lines.insert(end, QStringLiteral("a=msid:") + named + ending);
        end = start;
    }
    return lines.join(u'\n');
}

QString midOfTrack(const QString &sdp, const QString &trackId)
{
    static const QRegularExpression msid(QStringLiteral("msid:\\S+ (\\S+)$"));
    QString mid;
    bool named = false;
    for (const QString &raw : sdp.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u"m=")) {
            if (named)
                return mid;
            mid.clear();
        } else if (line.startsWith(u"a=mid:")) {
            mid = line.mid(6);
        } else if (const auto match = msid.match(line);
                   match.hasMatch() && match.captured(1) == trackId) {
            named = true;
        }
    }
    return named ? mid : QString();
}

RemoteTrackId resolve(const QString &mid, const Msid &msid,
                      const QMap<QString, QString> &midToTrackId)
{
    const qsizetype bar = msid.streamId.indexOf(u'|');
    RemoteTrackId id;
    id.participantSid = bar < 0 ? msid.streamId : msid.streamId.left(bar);
    const QString right = bar < 0 ? QString() : msid.streamId.mid(bar + 1);
    if (const QString mapped = midToTrackId.value(mid); !mapped.isEmpty())
        id.trackSid = mapped;
    else if (msid.trackId.startsWith(u"TR_"))
        id.trackSid = msid.trackId;
    else if (right.startsWith(u"TR_"))
        id.trackSid = right;
    return id;
}

} // namespace quorl::TrackMapping
