#include "ui/header.h"

#include "panelfixture.h"
#include "widgets/badge.h"
#include "widgets/elidedlabel.h"
#include "widgets/photoview.h"

#include <QBuffer>
#include <QTest>

using namespace quorl;
using namespace quorl::test;

namespace {

Me member(std::optional<QString> photoUrl)
{
    Me me;
    me.displayName = QStringLiteral("Ada Lovelace");
    me.level = 3;
    me.credits.total = 120;
    me.photoUrl = std::move(photoUrl);
    return me;
}

QByteArray png()
{
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

} // namespace

TEST(HeaderTest, ShowsNameLevelAndCredits)
{
    Header header(member(std::nullopt));
    EXPECT_EQ(header.findChild<ElidedLabel *>("name")->text(), "Ada Lovelace");
    EXPECT_EQ(header.findChild<Badge *>("level")->text(), "Level 3");
    auto *credits = header.findChild<ElidedLabel *>("credits");
    EXPECT_EQ(credits->text(), "120 credits");
    EXPECT_EQ(credits->color().role, ColorRole::Secondary);

    Me richer = member(std::nullopt);
    richer.credits.total = -5;
    richer.level = 12;
    header.setUser(richer);
    EXPECT_EQ(header.findChild<Badge *>("level")->text(), "Level 12");
    EXPECT_EQ(credits->text(), "-5 credits");
}

TEST(HeaderTest, ThePhotoIsABlueCircleUntilOneLoads)
{
    FakeService service;
    ASSERT_TRUE(service.listen());
    service.respond("GET", "/ada.png", {200, png()});
    const QList<std::pair<const char *, std::optional<QString>>> placeholders{
        {"absent", std::nullopt},
        {"empty", QStringLiteral("")},
        {"not a URL", QStringLiteral("not a url")},
        {"not found", service.baseUrl().resolved(QUrl("missing.png")).toString()},
    };
    for (const auto &[name, url] : placeholders) {
        SCOPED_TRACE(name);
        Header header(member(url));
        auto *photo = header.findChild<PhotoView *>("photo");
        QTest::qWait(50); // time for a download to fail
        EXPECT_TRUE(photo->image().isNull());
        EXPECT_EQ(photo->size(), QSize(40, 40));
        expectSameColor(colorAtCentre(photo),
                        Colors::color(ColorRole::Blue, photo->palette(), 0.3));
    }

    Header header(member(service.baseUrl().resolved(QUrl("ada.png")).toString()));
    auto *photo = header.findChild<PhotoView *>("photo");
    ASSERT_TRUE(waitUntil([&] { return !photo->image().isNull(); }));
    expectSameColor(colorAtCentre(photo), QColor(200, 40, 40));
}
