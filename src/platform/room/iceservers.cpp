#include "iceservers.h"

#include <QUrl>

namespace quorl::IceServers {

PeerConnection::Options toOptions(const QList<signal::IceServer> &servers, bool forceRelay)
{
    PeerConnection::Options options;
    options.forceRelay = forceRelay;
    for (const signal::IceServer &server : servers) {
        for (const QString &url : server.urls) {
            const qsizetype colon = url.indexOf(u':');
            if (colon < 0)
                continue;
            const QString scheme = url.left(colon).toLower();
            const QString rest = url.mid(colon + 1);
            if (scheme == u"stun" || scheme == u"stuns") {
                if (options.stunServer.isEmpty())
                    options.stunServer = scheme + QStringLiteral("://") + rest;
            } else if (scheme == u"turn" || scheme == u"turns") {
                // Credentials may hold ':' or '@', which the URI form needs escaped.
                const QString user = QString::fromUtf8(QUrl::toPercentEncoding(server.username));
                const QString password
                    = QString::fromUtf8(QUrl::toPercentEncoding(server.credential));
                options.turnServers.append(scheme + QStringLiteral("://") + user + u':' + password
                                           + u'@' + rest);
            }
        }
    }
    return options;
}

} // namespace quorl::IceServers
