/*
 * Decodes both tokens, the integer expiresIn and the nested Me under "user" through JsonReader.
 */
#include "api/exchangeresponse.h"

#include "api/jsonreader.h"

namespace quorl {

ExchangeResponse ExchangeResponse::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    return {reader.text("access"), reader.text("refresh"), reader.integer("expiresIn"),
            reader.record<Me>("user")};
}

} // namespace quorl
