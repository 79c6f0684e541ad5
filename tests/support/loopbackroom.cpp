#include "support/loopbackroom.h"

#include "support/roommember.h"

namespace quorl::test {

LiveKitRoom::Options loopbackRoomOptions(std::shared_ptr<std::atomic_int> heard)
{
    using namespace std::chrono_literals;
    return testRoomOptions(std::move(heard), {QStringLiteral("127.0.0.1")}, 200ms);
}

} // namespace quorl::test
