#pragma once

#include <QByteArray>
#include <QString>

namespace quorl::CompoundText {

// Decodes X11 COMPOUND_TEXT (ISO 2022 with Latin-1 as the default right half), as older clients
// such as xterm set their WM_NAME: ISO 8859 right halves, the EUC-style Chinese, Japanese and Korean
// sets, UTF-8 and named extended segments. Bytes of a set it cannot decode become U+FFFD.
QString decode(const QByteArray &text);

} // namespace quorl::CompoundText
