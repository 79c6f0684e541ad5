#pragma once

#include <QMap>
#include <QString>

// The token file, "tokens.json" in the member's data folder; used by the token store only.
namespace quorl::FileStore {

// The file's path, computed at every use; creates its folder (and missing parents) owner-only
// when it is missing, and makes an existing folder owner-only. Empty when the system names no
// data folder.
QString path();
// The file's object of strings; empty when the file is missing or unreadable, or when it holds
// anything but an object whose members are all strings.
QMap<QString, QString> load();
// Replaces the whole file atomically with tokens as a compact JSON object, readable by the owner
// only from the moment it exists. A failure leaves the previous file.
void save(const QMap<QString, QString> &tokens);

} // namespace quorl::FileStore
