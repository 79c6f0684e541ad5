#include "track.h"

namespace quorl {

Track::Track(TrackKind kind, TrackSource source, bool remote)
    : m_kind(kind)
    , m_source(source)
    , m_remote(remote)
{
}

Track::~Track() = default;

} // namespace quorl
