#include "platform/desktop/redirecturlopener.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>

#include <memory>

namespace quorl {

namespace {

Q_LOGGING_CATEGORY(lcApp, "com.quorl.app.app", QtInfoMsg)

// A browser gives up after about twenty; a sign-in needs one.
constexpr int mostRedirects = 5;

bool isLocalPage(const QUrl &url)
{
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https"))
        return false;
    if (url.host() == u"localhost")
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

} // namespace

RedirectUrlOpener::RedirectUrlOpener(Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_network.setTransferTimeout(10000);
}

bool RedirectUrlOpener::open(const QUrl &url)
{
    if (!isLocalPage(url))
        return false;
    follow(url);
    return true;
}

QCoro::Task<> RedirectUrlOpener::follow(QUrl url)
{
    QPointer<RedirectUrlOpener> self(this);
    for (int hop = 0; hop <= mostRedirects; ++hop) {
        std::unique_ptr<QNetworkReply> reply(m_network.get(QNetworkRequest(url)));
        co_await reply.get();
        if (!self)
            co_return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QUrl target
            = url.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
        if (status / 100 != 3 || !target.isValid()) {
            qCWarning(lcApp, "sign-in page did not send the browser back (HTTP %d: %s)", status,
                      qUtf8Printable(reply->errorString()));
            co_return;
        }
        if (target.scheme() == u"quorl") {
            m_handler(target);
            co_return;
        }
        if (!isLocalPage(target)) {
            qCWarning(lcApp, "sign-in page redirects off this machine; not followed");
            co_return;
        }
        url = target;
    }
    qCWarning(lcApp, "sign-in page redirects too often");
}

} // namespace quorl
