#pragma once

namespace quorl {

// The realtime channel as the member sees it: online only between the service's "auth.ok" and
// the next close.
enum class Connection { Offline, Connecting, Online };

} // namespace quorl
