#include "api/serviceurl.h"

namespace quorl {

QUrl serviceUrl(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString joined = url.path(QUrl::FullyEncoded);
    if (!joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    url.setPath(joined + path, QUrl::TolerantMode);
    return url;
}

} // namespace quorl
