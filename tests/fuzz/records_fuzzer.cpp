// Feeds arbitrary bytes to everything that reads the service's JSON: the channel's frame parser,
// every record decoder and the timestamp parser. Decoding may fail only with DecodeError.

#include "api/availabilityresponse.h"
#include "api/createrequestresponse.h"
#include "api/decodeerror.h"
#include "api/exchangeresponse.h"
#include "api/jsonreader.h"
#include "api/refreshresponse.h"
#include "api/requestcard.h"
#include "api/servermessage.h"
#include "api/sessionended.h"
#include "api/sessioninfo.h"
#include "api/statsresponse.h"
#include "api/timestamp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace quorl;

namespace {

template<class... Records> void decodeEach(const QJsonObject &object)
{
    (
        [&object] {
            try {
                Records::fromJson(object);
            } catch (const DecodeError &error) {
                // The text must stay readable whatever the input was.
                if (!error.what())
                    std::abort();
            }
        }(),
        ...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    Timestamp::parse(text);
    // A converted key has no inner underscores left, so converting again changes nothing.
    const QString key = JsonReader::convertKey(text);
    if (JsonReader::convertKey(key) != key)
        std::abort();

    QJsonObject object;
    try {
        object = JsonReader::parseObject(bytes);
    } catch (const DecodeError &) {
        return 0;
    }
    if (const std::optional<ServerMessage> message = ServerMessage::fromJson(object)) {
        if (const auto *card = std::get_if<RequestCard>(&message->payload))
            card->expiry();
    }
    decodeEach<Me, ExchangeResponse, RefreshResponse, AvailabilityResponse, StatsResponse,
               CreateRequestResponse, SessionInfo, SessionEnded, RequestCard>(object);
    return 0;
}
