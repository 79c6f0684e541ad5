#pragma once

#include <QString>

#include <optional>

// Where the access and refresh tokens outlive the process: the keychain (the Secret Service) when
// one works without prompting, otherwise the token file. Nothing here reports an error; a token
// that cannot be read counts as absent. Main thread only.
namespace quorl::TokenStore {

// True when tokens live in the token file. Decided on first use and fixed from then on:
// QUORL_TOKEN_STORE=file or =keychain decides, otherwise the keychain backend's probe.
bool useFile();
// The token stored under key ("access" or "refresh"), or none. In keychain mode a token found
// only in the file moves into the keychain.
std::optional<QString> get(const QString &key);
// Stores token under key, or deletes the key for none.
void set(const QString &key, const std::optional<QString> &token);

// Makes the next use decide the mode again, after a test changed the backend or the environment.
void resetMode();

} // namespace quorl::TokenStore
