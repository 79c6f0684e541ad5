// Feeds arbitrary bytes to the room signalling decoder, as the service's socket would. A frame
// either decodes or is refused; what decodes must survive being encoded and decoded again
// unchanged (every enumerated value mapped to one the client knows).

#include "platform/room/signalcodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace quorl;

namespace {

template<typename Message, typename Decode> void roundTrip(const QByteArray &frame, Decode decode)
{
    const std::optional<Message> message = decode(frame);
    if (message && decode(SignalCodec::encode(*message)) != message)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray frame
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    roundTrip<signal::Response>(frame, SignalCodec::decodeResponse);
    roundTrip<signal::Request>(frame, SignalCodec::decodeRequest);
    return 0;
}
