#pragma once

#include <QString>
#include <QUrl>

namespace quorl {

// The service address of `path` (no leading slash) under `base`: exactly one "/" between the
// base's own path and `path`, so a base of https://host/api gives https://host/api/v1/me.
QUrl serviceUrl(const QUrl &base, const QString &path);

} // namespace quorl
