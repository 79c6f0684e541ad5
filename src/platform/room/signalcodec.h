#pragma once

#include "signalmessages.h"

#include <QByteArray>

#include <optional>

// Protobuf encoding of the signalling records. The client encodes requests and decodes responses;
// the test double does the opposite, so both directions live here.
namespace quorl::SignalCodec {

QByteArray encode(const signal::Request &request);
QByteArray encode(const signal::Response &response);

// Empty when the frame is not a valid message.
std::optional<signal::Request> decodeRequest(const QByteArray &frame);
std::optional<signal::Response> decodeResponse(const QByteArray &frame);

} // namespace quorl::SignalCodec
