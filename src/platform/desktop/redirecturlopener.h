#pragma once

#include "platform/desktop/urlopener.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>

#include <functional>

namespace quorl {

// Opens a page of a service on this machine the way a browser and the "quorl" scheme handler do
// for a sign-in: asks for the page, follows its redirects on this machine, and hands the "quorl:"
// URL it ends at to the application. For a profile without a browser, such as the local service's
// demo; pages elsewhere are refused, so nothing leaves the machine. Main thread only.
class RedirectUrlOpener : public QObject, public UrlOpener
{
    Q_OBJECT
public:
    using Handler = std::function<void(const QUrl &url)>;

    explicit RedirectUrlOpener(Handler handler, QObject *parent = nullptr);

    // False, with nothing sent, for anything but an http(s) page on this machine's loopback.
    bool open(const QUrl &url) override;

private:
    QCoro::Task<> follow(QUrl url);

    Handler m_handler;
    QNetworkAccessManager m_network;
};

} // namespace quorl
