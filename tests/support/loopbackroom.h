#pragma once

#include "platform/room/livekitroom.h"

#include <atomic>
#include <memory>

namespace quorl::test {

// Room options for tests: ICE on 127.0.0.1 only, short service seconds, a test tone for the
// microphone, and nothing played: what would be played counts its buffers into `heard`.
LiveKitRoom::Options loopbackRoomOptions(std::shared_ptr<std::atomic_int> heard = nullptr);

} // namespace quorl::test
