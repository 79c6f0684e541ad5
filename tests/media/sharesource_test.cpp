#include "media/sharesource.h"

#include <QColor>

#include <gtest/gtest.h>

using namespace quorl;

namespace {

ShareSource window(quint32 id, const QString &title)
{
    ShareSource source;
    source.id = QStringLiteral("w%1").arg(id);
    source.kind = ScreenWindow{id, title, QRectF(0, 0, 800, 600), 0, std::nullopt};
    source.appName = QStringLiteral("Editor");
    source.title = title;
    return source;
}

} // namespace

TEST(ShareSource, IsIdentifiedByItsIdAlone)
{
    ShareSource before = window(7, QStringLiteral("draft.txt"));
    ShareSource after = window(7, QStringLiteral("final.txt"));
    QImage thumbnail(32, 20, QImage::Format_RGB32);
    thumbnail.fill(Qt::red);
    after.thumbnail = thumbnail;
    after.aiLabel = QStringLiteral("Claude");
    EXPECT_EQ(before, after);
    EXPECT_EQ(qHash(before), qHash(after));
    EXPECT_EQ(qHash(before, 99), qHash(after, 99));

    ShareSource display;
    display.id = QStringLiteral("d7");
    display.kind = ScreenDisplay{7, 1920, 1080, {}};
    EXPECT_NE(before, display);
    ShareSource w1 = window(1, QStringLiteral("a"));
    ShareSource d1 = display;
    d1.id = QStringLiteral("d1");
    EXPECT_NE(w1, d1);
}

TEST(ShareSource, KindsCompareByCaseAndObjectAndHashAlikeWhenEqual)
{
    const ShareSource::Kind window = ScreenWindow{1, QStringLiteral("a"), {}, 0, std::nullopt};
    const ShareSource::Kind sameWindow = ScreenWindow{1, QStringLiteral("a"), {}, 0, std::nullopt};
    const ShareSource::Kind display = ScreenDisplay{1, 800, 600, {}};
    EXPECT_EQ(window, sameWindow);
    EXPECT_EQ(qHash(window), qHash(sameWindow));
    EXPECT_NE(window, display);
    EXPECT_NE(qHash(window), qHash(display));
}
