#pragma once

#include "peerconnection.h"
#include "signalmessages.h"

#include <QList>

// The service's ICE servers in the URI forms webrtcbin takes.
namespace quorl::IceServers {

// The first STUN server (webrtcbin takes one) and every TURN server with its credentials.
PeerConnection::Options toOptions(const QList<signal::IceServer> &servers, bool forceRelay);

} // namespace quorl::IceServers
