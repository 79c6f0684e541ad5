#include "platform/desktop/desktopurlopener.h"

#include <QDesktopServices>
#include <QObject>

#include <gtest/gtest.h>

using namespace quorl;

namespace {

// Takes the URLs of one scheme in-process, so no browser is started.
class Handler : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> received;

public Q_SLOTS:
    void take(const QUrl &url) { received.append(url); }
};

} // namespace

TEST(DesktopUrlOpener, HandsTheUrlToTheDesktopsHandlerUnchanged)
{
    Handler handler;
    QDesktopServices::setUrlHandler("https", &handler, "take");
    const QUrl page("https://api.quorl.app/v1/auth/linkedin/start?client=mac&nonce=a_b-c");
    DesktopUrlOpener opener;
    EXPECT_TRUE(opener.open(page));
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(handler.received.size(), 1);
    EXPECT_EQ(handler.received[0].toString(QUrl::FullyEncoded), page.toString(QUrl::FullyEncoded));
}

#include "desktopurlopener_test.moc"
