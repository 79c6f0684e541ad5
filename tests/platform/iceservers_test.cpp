#include "platform/room/iceservers.h"

#include <gtest/gtest.h>

using namespace quorl;

TEST(IceServers, MapsServiceServersToWebRtcUris)
{
    const QList<signal::IceServer> servers{
        {{"stun:stun.example:3478", "stun:second.example:3478"}, "", ""},
        {{"turn:turn.example:3478?transport=udp", "turns:turn.example:443?transport=tcp"},
         "us:er",
         "p@ss"},
    };
    const PeerConnection::Options options = IceServers::toOptions(servers, true);
    EXPECT_EQ(options.stunServer, u"stun://stun.example:3478");
    EXPECT_EQ(options.turnServers,
              QStringList({"turn://us%3Aer:p%40ss@turn.example:3478?transport=udp",
                           "turns://us%3Aer:p%40ss@turn.example:443?transport=tcp"}));
    EXPECT_TRUE(options.forceRelay);
    EXPECT_TRUE(options.localAddresses.isEmpty());
    EXPECT_TRUE(IceServers::toOptions({}, false).stunServer.isEmpty());
}
