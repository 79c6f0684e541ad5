#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace quorl {
class SecretStore;
}

namespace quorl::Keychain {

// The process-wide secret store that holds the tokens in keychain mode: the Secret Service under
// the service "com.quorl.app", unless replaced.
SecretStore &backend();
// Replaces the backend for the rest of the process (tests install a fake).
void setBackend(std::unique_ptr<SecretStore> backend);

// Stores token as the item of key, replacing its secret; false when the store refused it.
bool set(const QString &key, const QString &token);
// The token of key; none when there is no item, it is not UTF-8, or the store failed.
std::optional<QString> get(const QString &key);
// Deletes the item of key; a missing item is silent.
void remove(const QString &key);

} // namespace quorl::Keychain
