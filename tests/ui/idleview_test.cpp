#include "ui/idleview.h"

#include "panelfixture.h"
#include "ui/dot.h"
#include "widgets/button.h"
#include "widgets/elidedlabel.h"
#include "widgets/segmentedpicker.h"
#include "widgets/toggleswitch.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

const QString family = QStringLiteral("👨‍👩‍👧");

class IdleViewTest : public PanelTest
{
protected:
    QPlainTextEdit *editor() const { return find<QPlainTextEdit>("askText"); }
    Button *findHelp() const { return find<Button>("findHelp"); }

    // The channel drops; it stays offline until the scheduler runs the reconnect.
    void goOffline()
    {
        service.closeSockets(QWebSocketProtocol::CloseCodeGoingAway);
        ASSERT_TRUE(waitUntil([&] { return state->connection() == Connection::Offline; }));
    }

    // The channel reconnects, and the service never acknowledges it.
    void goConnecting()
    {
        service.setAnswerAuth(false);
        goOffline();
        scheduler.advance(1s);
        ASSERT_TRUE(waitUntil([&] {
            return state->connection() == Connection::Connecting && service.openSockets() == 1;
        }));
    }

    QJsonObject lastRequestBody() const
    {
        return parsed(QString::fromUtf8(service.requestsTo("POST", "/v1/requests").last().body));
    }
};

} // namespace

TEST_F(IdleViewTest, FindHelpNeedsTenCharactersAsTheMemberSeesThem)
{
    signedInPanel();
    struct Case
    {
        const char *name;
        QString text;
        bool enabled;
    };
    const QList<Case> cases{
        {"empty", QString(), false},
        {"nine letters in blanks and line breaks", QStringLiteral(" \n\t abcdefghi \n "), false},
        {"ten letters in blanks and line breaks", QStringLiteral("\n abcdefghij\n\n"), true},
        {"a blank inside counts", QStringLiteral("abcd efghi"), true},
        {"a family of four code points and eight letters", family + "abcdefgh", false},
        {"a family and nine letters", family + "abcdefghi", true},
        {"accents made of two code points", QString("e\u0301").repeated(9), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        editor()->setPlainText(c.text);
        EXPECT_EQ(findHelp()->isEnabled(), c.enabled);
    }
}

TEST_F(IdleViewTest, FindHelpNeedsTheChannelOnlineAndNothingInFlight)
{
    signedInPanel();
    editor()->setPlainText(QStringLiteral("My notebook will not start"));
    EXPECT_TRUE(findHelp()->isEnabled());

    goConnecting();
    EXPECT_FALSE(findHelp()->isEnabled());
    goOffline();
    EXPECT_FALSE(findHelp()->isEnabled());
    service.setAnswerAuth(true);
    scheduler.advance(2s);
    ASSERT_TRUE(waitUntil([&] { return state->connection() == Connection::Online; }));
    EXPECT_TRUE(findHelp()->isEnabled());

    FakeReply slow = FakeReply::json(200, R"({"request_id":"r-1","status":"searching"})");
    slow.delay = 300ms;
    service.respond("POST", "/v1/requests", slow);
    findHelp()->click();
    ASSERT_TRUE(state->busy());
    EXPECT_FALSE(findHelp()->isEnabled());
}

TEST_F(IdleViewTest, FindHelpAsksWithTheTextAsTypedAndTheChoice)
{
    const struct
    {
        const char *name;
        QString typed;
        QString sent;
    } cases[] = {
        {"white space at the ends", "  My notebook will not start \n",
         "My notebook will not start"},
        {"no-break spaces", "My\u00A0notebook will not\u00A0start",
         "My\u00A0notebook will not\u00A0start"},
        {"a line separator", "My notebook\u2028will not start", "My notebook\u2028will not start"},
        {"paragraphs", "My notebook\nwill not start", "My notebook\nwill not start"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        panel.reset();
        state.reset();
        signedInPanel();
        editor()->setPlainText(c.typed);
        findHelp()->click();
        ASSERT_TRUE(waitUntil([&] { return panel->branch() == PanelView::Branch::Searching; }));
        EXPECT_EQ(lastRequestBody(), (QJsonObject{{"description", c.sent}, {"who", "human"}}));
    }
}

TEST_F(IdleViewTest, WhoIsStoredOnlyWhenTheMemberPicksAnother)
{
    signedInPanel();
    auto *who = find<SegmentedPicker>("who");
    ASSERT_EQ(who->count(), 3);
    EXPECT_EQ((QStringList{who->segmentTitle(0), who->segmentTitle(1), who->segmentTitle(2)}),
              (QStringList{"Human", "Bot", "Either"}));
    EXPECT_FALSE(who->isLabelVisible());
    EXPECT_EQ(who->label(), "Who");
    EXPECT_EQ(who->currentIndex(), 0);
    EXPECT_FALSE(settings->contains("who"));

    QTest::mouseClick(who, Qt::LeftButton, {}, who->segmentRect(0).center());
    EXPECT_FALSE(settings->contains("who"));
    QTest::mouseClick(who, Qt::LeftButton, {}, who->segmentRect(1).center());
    EXPECT_EQ(settings->value("who"), "bot");
    EXPECT_EQ(static_cast<IdleView *>(panel->branchView())->who(), "bot");
}

TEST_F(IdleViewTest, AStoredValueOfAnotherKindSelectsNothingAndIsSent)
{
    settings->setValue("who", "robot");
    signedInPanel();
    EXPECT_EQ(find<SegmentedPicker>("who")->currentIndex(), -1);
    editor()->setPlainText(QStringLiteral("My notebook will not start"));
    findHelp()->click();
    ASSERT_TRUE(waitUntil([&] { return !service.requestsTo("POST", "/v1/requests").isEmpty(); }));
    EXPECT_EQ(lastRequestBody().value("who"), "robot");
}

TEST_F(IdleViewTest, ThePriceRowTellsTheBalanceAndTheHelpersInRange)
{
    signedInPanel();
    auto *price = find<ElidedLabel>("price");
    auto *helpers = find<ElidedLabel>("helpers");
    EXPECT_EQ(price->text(), QStringLiteral("~4 credits/min · you have 120"));
    EXPECT_EQ(price->color().role, ColorRole::Secondary);

    struct Case
    {
        const char *name;
        FakeReply stats;
        std::optional<QString> shown;
    };
    const QList<Case> cases{
        {"none in range", FakeReply::json(200, compact(statsJson(0))), "0 just above you"},
        {"no count", FakeReply::error(500, "down", "Down."), std::nullopt},
        {"seven", FakeReply::json(200, compact(statsJson(7))), "7 just above you"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service.respond("GET", "/v1/availability/stats", c.stats);
        scheduler.advance(15s);
        const auto shows = [&] {
            return helpers->isVisible() == c.shown.has_value()
                && (!c.shown || helpers->text() == *c.shown);
        };
        EXPECT_TRUE(waitUntil(shows));
    }
}

TEST_F(IdleViewTest, TheSwitchAsksTheStateAndShowsWhatItDecided)
{
    signedInPanel();
    auto *toggle = find<ToggleSwitch>("available");
    auto *caption = find<ElidedLabel>("availableCaption");
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(caption->text(), "Nothing will reach you.");

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(state->available());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(caption->text(), "You'll get help requests.");
    ASSERT_TRUE(waitUntil([&] { return !framesOfType("availability.set").isEmpty(); }));

    // Offline the switch goes over REST; a refusal turns it back.
    goOffline();
    service.respond("PUT", "/v1/availability", FakeReply::error(503, "busy", "Try later."));
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(toggle->isChecked());
    ASSERT_TRUE(waitUntil([&] { return state->available(); }));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(caption->text(), "You'll get help requests.");
    EXPECT_EQ(state->lastError(), "Try later.");
}

TEST_F(IdleViewTest, TheStatusRowTellsTheConnection)
{
    signedInPanel();
    auto *dot = find<Dot>("connectionDot");
    auto *text = find<ElidedLabel>("connectionText");
    EXPECT_EQ(dot->color().role, ColorRole::Green);
    EXPECT_EQ(text->text(), "Connected");
    goConnecting();
    EXPECT_EQ(dot->color().role, ColorRole::Orange);
    EXPECT_EQ(text->text(), QStringLiteral("Connecting…"));
    goOffline();
    EXPECT_EQ(dot->color().role, ColorRole::Gray);
    EXPECT_EQ(text->text(), "Offline");
    EXPECT_EQ(dot->size(), QSize(8, 8));
}

TEST_F(IdleViewTest, SignOutSignsOutAndQuitQuitsTheApplication)
{
    signedInPanel();
    auto *quit = find<Button>("quit");
    EXPECT_EQ(quit->buttonStyle(), Button::Style::Link);
    QTimer::singleShot(0, quit, [quit] { quit->click(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);

    find<Button>("signOut")->click();
    EXPECT_FALSE(state->user());
    EXPECT_EQ(panel->branch(), PanelView::Branch::SignedOut);
}

TEST_F(IdleViewTest, DictationReplacesTheTextWithEachTranscription)
{
    signedInPanel();
    auto *dictate = find<Button>("dictate");
    EXPECT_EQ(dictate->symbol(), "mic.circle.fill");
    EXPECT_EQ(dictate->toolTip(), "Dictate");
    EXPECT_EQ(dictate->buttonStyle(), Button::Style::Plain);

    editor()->setPlainText(QStringLiteral("typed first"));
    dictate->click();
    ASSERT_TRUE(waitUntil([&] { return speech->running; }));
    EXPECT_EQ(dictate->symbol(), "stop.circle.fill");
    EXPECT_EQ(dictate->toolTip(), "Stop");

    speech->deliver(partialResult("hello"));
    ASSERT_TRUE(waitUntil([&] { return editor()->toPlainText() == "hello"; }));
    speech->deliver(finalResult("hello world and my notebook"));
    ASSERT_TRUE(waitUntil([&] { return !speech->running; }));
    EXPECT_EQ(editor()->toPlainText(), "hello world and my notebook");
    EXPECT_TRUE(findHelp()->isEnabled());
    EXPECT_EQ(dictate->symbol(), "mic.circle.fill");
    EXPECT_EQ(dictate->toolTip(), "Dictate");
}

TEST_F(IdleViewTest, PastedTextArrivesAsPlainText)
{
    signedInPanel();
    auto *mime = new QMimeData;
    mime->setHtml(QStringLiteral("<b>My notebook</b> <i>will not start</i>"));
    mime->setText(QStringLiteral("My notebook will not start"));
    QApplication::clipboard()->setMimeData(mime);
    editor()->setFocus();
    editor()->paste();
    EXPECT_EQ(editor()->toPlainText(), "My notebook will not start");
    const QString html = editor()->document()->toHtml();
    EXPECT_FALSE(html.contains("font-weight:700")) << html.toStdString();
    EXPECT_FALSE(html.contains("font-style:italic"));
}
