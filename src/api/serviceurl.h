#pragma once

#include <QString>
#include <QUrl>

namespace quorl {

// The service address of `path` (no leading slash) under `base`: exactly one "/" between the
// base's own path and `path`, so a base of https://host/api gives https://host/api/v1/me.
QUrl serviceUrl(const QUrl &base, const QString &path);

// Whether `host` is this machine: "localhost" or a loopback address.
bool isLoopbackHost(const QString &host);
// Whether a token may be sent to `url`: encrypted (https, wss) to any host, unencrypted (http, ws)
// only to this machine, where it never crosses a network.
bool isSafeForCredentials(const QUrl &url);

} // namespace quorl
