#pragma once

#include "track.h"

#include <QString>

#include <memory>

namespace quorl {

// A track as published in the room. A remote publication carries its track only while this client
// is subscribed to it.
class TrackPublication
{
public:
    TrackPublication(const QString &sid, const QString &name, TrackKind kind, TrackSource source,
                     bool remote);

    QString sid() const { return m_sid; }
    QString name() const { return m_name; }
    TrackKind kind() const { return m_kind; }
    TrackSource source() const { return m_source; }
    bool isRemote() const { return m_remote; }
    std::shared_ptr<Track> track() const { return m_track; }
    // A local track gets its sid when the service accepts it, and a new one after a rejoin.
    void setSid(const QString &sid) { m_sid = sid; }
    void setTrack(std::shared_ptr<Track> track) { m_track = std::move(track); }
    // Muted by its publisher, or, for our own tracks, by the service.
    bool isMuted() const { return m_muted; }
    void setMuted(bool muted) { m_muted = muted; }

private:
    QString m_sid;
    QString m_name;
    TrackKind m_kind;
    TrackSource m_source;
    bool m_remote;
    std::shared_ptr<Track> m_track;
    bool m_muted = false;
};

} // namespace quorl
