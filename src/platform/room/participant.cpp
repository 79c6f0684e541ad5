/*
 * Keeps a participant's track publications in one list, in the order they were added; the lookup
 * by sid and the video filter both scan it front to back, so the returned lists keep that order.
 */
#include "participant.h"

namespace quorl {

Participant::Participant(const QString &sid, const QString &identity, bool local)
    : m_sid(sid)
    , m_identity(identity)
    , m_local(local)
{
}

QList<std::shared_ptr<TrackPublication>> Participant::videoPublications() const
{
    QList<std::shared_ptr<TrackPublication>> video;
    for (const auto &publication : m_publications)
        if (publication->kind() == TrackKind::Video)
            video.append(publication);
    return video;
}

std::shared_ptr<TrackPublication> Participant::publication(const QString &sid) const
{
    for (const auto &publication : m_publications)
        if (publication->sid() == sid)
            return publication;
    return nullptr;
}

void Participant::addPublication(std::shared_ptr<TrackPublication> publication)
{
    m_publications.append(std::move(publication));
}

void Participant::removePublication(const QString &sid)
{
    // Removes every publication with that sid, not just the first, since adding never checks for
    // duplicates.
    m_publications.removeIf([&](const auto &publication) { return publication->sid() == sid; });
}

} // namespace quorl
