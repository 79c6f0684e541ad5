#include "widgets/photoloader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QNetworkReply>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

namespace quorl {

namespace {

constexpr qint64 cacheBudget = 64 * 1024 * 1024;
constexpr int transferTimeout = 60'000;
constexpr int maximumRedirects = 5;

bool tooLarge(const QSize &size)
{
    return size.width() > PhotoLoader::maximumSide || size.height() > PhotoLoader::maximumSide;
}

// Raster formats only: a photo is never handed to the vector or document readers.
bool isPhotoFormat(const QByteArray &format)
{
    static const QList<QByteArray> formats{"png", "jpeg", "jpg", "gif", "webp", "bmp"};
    return formats.contains(format.toLower());
}

QImage decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!isPhotoFormat(reader.format()))
        return {};
    // Refuse a huge picture before spending the memory to decode it.
    if (const QSize size = reader.size(); size.isValid() && tooLarge(size))
        return {};
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull() || tooLarge(image.size()))
        return {};
    return image;
}

QFuture<QImage> finished(const QImage &image)
{
    QPromise<QImage> promise;
    promise.start();
    promise.addResult(image);
    promise.finish();
    return promise.future();
}

} // namespace

PhotoLoader::PhotoLoader(QObject *parent)
    : QObject(parent)
    , m_cache(cacheBudget)
{
    m_network.setTransferTimeout(transferTimeout);
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

PhotoLoader::~PhotoLoader() = default;

PhotoLoader &PhotoLoader::shared()
{
    // Owned by the application object, and gone before that object starts to go: its network
    // manager's thread may still deliver an event then, which needs the application whole (a
    // process crashed now and then as it ended). Children would go only after that.
    static QPointer<PhotoLoader> loader;
    if (!loader) {
        loader = new PhotoLoader(QCoreApplication::instance());
        qAddPostRoutine([] { delete loader.data(); });
    }
    return *loader;
}

bool PhotoLoader::canLoad(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QFuture<QImage> PhotoLoader::load(const QUrl &url)
{
    if (!canLoad(url))
        return finished({});
    if (const QImage *image = m_cache.object(url))
        return finished(*image);
    if (const auto pending = m_pending.constFind(url); pending != m_pending.constEnd())
        return *pending;

    auto promise = std::make_shared<QPromise<QImage>>();
    promise->start();
    const QFuture<QImage> future = promise->future();
    m_pending.insert(url, future);
    fetch(url, std::move(promise));
    return future;
}

QCoro::Task<> PhotoLoader::fetch(QUrl url, std::shared_ptr<QPromise<QImage>> promise)
{
    QPointer<PhotoLoader> self(this);
    QImage image;
    try {
        image = co_await download(url);
    } catch (...) {
        image = {};
    }
    if (self) {
        m_pending.remove(url);
        if (!image.isNull())
            remember(url, image);
    }
    promise->addResult(image);
    promise->finish();
}

QCoro::Task<QImage> PhotoLoader::download(const QUrl &url)
{
    QPointer<PhotoLoader> self(this);
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(maximumRedirects);
    QNetworkReply *reply = m_network.get(request);
    // Stop an answer as soon as it announces or delivers more than a photo may weigh.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > maximumBytes || total > maximumBytes)
            reply->abort();
    });
    co_await reply;
    if (!self)
        co_return QImage();
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299)
        co_return QImage();
    const QByteArray body = reply->readAll();
    if (body.size() > maximumBytes)
        co_return QImage();
    // Decoding a large photo takes long enough to stall the interface.
    co_return co_await QtConcurrent::run(decode, body);
}

void PhotoLoader::remember(const QUrl &url, const QImage &image)
{
    // Every entry costs at least its share of the budget, so the cache also holds at most
    // cachedImages photos.
    const qint64 cost = std::max<qint64>(image.sizeInBytes(), cacheBudget / cachedImages);
    m_cache.insert(url, new QImage(image), cost);
}

} // namespace quorl
