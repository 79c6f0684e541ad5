#include "platform/room/keyframerequests.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace std::chrono_literals;

TEST(KeyFrameRequests, AnswersAtMostOneRequestInEachInterval)
{
    struct Request
    {
        std::chrono::milliseconds at;
        bool answered;
    };
    const Request requests[] = {
        {0ms, true},
        // A receiver asking again while the key frame is on its way.
        {20ms, false},
        {299ms, false},
        {300ms, true},
        {301ms, false},
        // After a quiet while, the next one at once.
        {5000ms, true},
        {5100ms, false},
        {5300ms, true},
    };
    KeyFrameRequests gate(300ms);
    const KeyFrameRequests::Clock::time_point start{std::chrono::hours(1)};
    for (const Request &request : requests) {
        SCOPED_TRACE(request.at.count());
        EXPECT_EQ(gate.admit(start + request.at), request.answered);
    }
}
