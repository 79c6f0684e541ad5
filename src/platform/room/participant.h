#pragma once

#include "trackpublication.h"

#include <QList>
#include <QString>

#include <memory>

namespace quorl {

// A participant of the room (this member or a remote one) with its published tracks, in the
// order they were published. Only the room changes it, on the main thread.
class Participant
{
public:
    Participant(const QString &sid, const QString &identity, bool local);

    QString sid() const { return m_sid; }
    QString identity() const { return m_identity; }
    bool isLocal() const { return m_local; }
    QList<std::shared_ptr<TrackPublication>> publications() const { return m_publications; }
    QList<std::shared_ptr<TrackPublication>> videoPublications() const;
    std::shared_ptr<TrackPublication> publication(const QString &sid) const;

    // A fresh join gives this member a new sid.
    void setSid(const QString &sid) { m_sid = sid; }
    void addPublication(std::shared_ptr<TrackPublication> publication);
    void removePublication(const QString &sid);

private:
    QString m_sid;
    QString m_identity;
    bool m_local;
    QList<std::shared_ptr<TrackPublication>> m_publications;
};

} // namespace quorl
