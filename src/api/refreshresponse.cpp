#include "api/refreshresponse.h"

#include "api/jsonreader.h"

namespace quorl {

RefreshResponse RefreshResponse::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    return {reader.text("access"), reader.text("refresh"), reader.integer("expiresIn")};
}

} // namespace quorl
