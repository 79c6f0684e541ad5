#pragma once

#include <QCache>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>

template<typename T> class QPromise;

namespace quorl {

// Downloads the photos of members and partners, for every photo view of the process: plain GET
// requests without the service's header or token, over one network manager, kept in memory by
// URL for the life of the process.
class PhotoLoader : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 maximumBytes = 5 * 1024 * 1024;
    static constexpr int maximumSide = 4096;
    static constexpr int cachedImages = 32;

    explicit PhotoLoader(QObject *parent = nullptr);
    ~PhotoLoader() override;

    // The loader of the running application.
    static PhotoLoader &shared();

    // Only http and https URLs with a host are ever requested.
    static bool canLoad(const QUrl &url);
    // The image at `url`, null when there is none: the URL cannot be loaded, the request fails,
    // the answer is larger than maximumBytes, is no image, or is larger than maximumSide in
    // either direction. Finished at once for a cached image and for a URL that cannot be loaded;
    // requests for a URL already under way share it.
    QFuture<QImage> load(const QUrl &url);

private:
    QCoro::Task<> fetch(QUrl url, std::shared_ptr<QPromise<QImage>> promise);
    QCoro::Task<QImage> download(const QUrl &url);
    void remember(const QUrl &url, const QImage &image);

    QNetworkAccessManager m_network;
    QCache<QUrl, QImage> m_cache;
    QHash<QUrl, QFuture<QImage>> m_pending;
};

} // namespace quorl
