#include "api/log.h"

namespace quorl::Log {

Q_LOGGING_CATEGORY(app, "com.quorl.app.app", QtInfoMsg)
Q_LOGGING_CATEGORY(media, "com.quorl.app.media", QtInfoMsg)
Q_LOGGING_CATEGORY(ws, "com.quorl.app.ws", QtInfoMsg)

} // namespace quorl::Log
