#include "trackpublication.h"

namespace quorl {

TrackPublication::TrackPublication(const QString &sid, const QString &name, TrackKind kind,
                                   TrackSource source, bool remote)
    : m_sid(sid)
    , m_name(name)
    , m_kind(kind)
    , m_source(source)
    , m_remote(remote)
{
}

} // namespace quorl
