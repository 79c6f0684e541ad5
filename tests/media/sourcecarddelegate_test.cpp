#include "media/sourcecarddelegate.h"

#include "media/sharesourcemodel.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

using namespace quorl;

namespace {

// The card of one window with these names, as the grid paints it.
QImage card(const QString &appName, const QString &title)
{
    ShareSource source;
    source.id = QStringLiteral("w1");
    source.kind = ScreenWindow{1};
    source.appName = appName;
    source.title = title;
    source.aiLabel = QStringLiteral("AI");
    ShareSourceModel model;
    model.setSources({source}, {0});

    SourceCardDelegate delegate;
    QImage image(delegate.cardWidth(), delegate.cardHeight(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QStyleOptionViewItem option;
    option.rect = image.rect();
    option.palette = QApplication::palette();
    QPainter painter(&image);
    delegate.paint(&painter, option, model.index(0));
    return image;
}

} // namespace

TEST(SourceCardDelegate, ShowsTitlesWithoutDirectionOverridesOrControlCharacters)
{
    const struct
    {
        const char *name;
        QString shown; // what another program set
        QString as; // what the card shows
    } cases[] = {
        {"right-to-left override", u"\u202Eexe.txt"_qs, u"exe.txt"_qs},
        {"left-to-right override and pop", u"Notes \u202Dabc\u202C"_qs, u"Notes abc"_qs},
        {"embedding", u"\u202Bmail\u202C Inbox"_qs, u"mail Inbox"_qs},
        {"isolates", u"\u2067\u2068x\u2069y\u2066z\u2069"_qs, u"xyz"_qs},
        {"C0 controls", u"bell\u0007 tab\u0009 esc\u001b[31m"_qs, u"bell tab esc[31m"_qs},
        {"DEL and C1 controls", u"a\u007fb\u0085c\u009bd"_qs, u"abcd"_qs},
        {"line breaks stay spaces", u"one\ntwo\u2028three"_qs, u"one two three"_qs},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(card(QStringLiteral("App"), c.shown) == card(QStringLiteral("App"), c.as))
            << "the title is shown otherwise";
        EXPECT_TRUE(card(c.shown, QStringLiteral("Window")) == card(c.as, QStringLiteral("Window")))
            << "the application's name is shown otherwise";
    }
}
