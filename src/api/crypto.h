#pragma once

#include <QString>

namespace quorl::Crypto {

// Returns `bytes` bytes from the system's secure generator as base64url text without padding.
// Throws std::system_error when the generator fails rather than returning a guessable value.
QString randomToken(int bytes);

} // namespace quorl::Crypto
