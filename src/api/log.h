#pragma once

#include <QLoggingCategory>

namespace quorl::Log {

// The one subsystem text of every category; the keychain service uses it too.
inline constexpr char subsystem[] = "com.quorl.app";

const QLoggingCategory &app();
const QLoggingCategory &media();
const QLoggingCategory &ws();

} // namespace quorl::Log
