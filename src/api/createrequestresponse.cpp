/*
 * Reads requestId and status from the object as text through JsonReader.
 */
#include "api/createrequestresponse.h"

#include "api/jsonreader.h"

namespace quorl {

CreateRequestResponse CreateRequestResponse::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    return {reader.text("requestId"), reader.text("status")};
}

} // namespace quorl
