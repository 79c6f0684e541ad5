#include "ui/sessionview.h"

#include "api/clock.h"
#include "panelfixture.h"
#include "ui/sharecontrols.h"
#include "widgets/button.h"
#include "widgets/elidedlabel.h"
#include "widgets/photoview.h"

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

const QString startedAt = QStringLiteral("2026-12-12T10:00:00.000Z");

QDateTime at(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

class SessionViewTest : public PanelTest
{
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        signedInPanel();
        // The clock reads the session's start, then moves with the scheduler.
        const std::chrono::milliseconds base = scheduler.now();
        Clock::setNowFunction(
            [this, base] { return at(startedAt).addMSecs((scheduler.now() - base).count()); });
    }
    void TearDown() override
    {
        Clock::setNowFunction({});
        PanelTest::TearDown();
    }

    QString details() const { return find<ElidedLabel>("details")->text(); }
};

} // namespace

TEST(SessionClockTest, CountsWholeSecondsFromTheStart)
{
    struct Case
    {
        const char *name;
        QString startedAt;
        qint64 msecsLater;
        QString clock;
    };
    const QList<Case> cases{
        {"83 seconds", startedAt, 83'000, "01:23"},
        {"an hour and more", startedAt, 3'725'000, "62:05"},
        {"under a second", startedAt, 900, "00:00"},
        {"just under a minute", startedAt, 59'999, "00:59"},
        {"a hundred minutes", startedAt, 6'000'000, "100:00"},
        {"a start in the future", startedAt, -10'000, "00:00"},
        {"half a second before the start", startedAt, -500, "00:00"},
        {"a start without fraction", QStringLiteral("2026-12-12T10:00:00Z"), 83'000, "00:00"},
        {"no start at all", QString(), 83'000, "00:00"},
        {"a start in another zone", QStringLiteral("2026-12-12T11:00:00.000+01:00"), 61'000,
         "01:01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SessionView::elapsed(c.startedAt, at(startedAt).addMSecs(c.msecsLater)), c.clock);
    }
}

TEST_F(SessionViewTest, TheClockMovesOnlyWithTheTicks)
{
    enterSession();
    EXPECT_EQ(details(), QStringLiteral("Level 6 · 00:00 · 2 credits/min"));
    scheduler.advance(83s);
    EXPECT_EQ(details(), QStringLiteral("Level 6 · 01:23 · 2 credits/min"));
    // A redraw between two ticks keeps the last tick's time.
    scheduler.advance(900ms);
    deliver({{"text", "A notice"}}, "notice");
    deliver({{"total", 10}, {"held", 0}}, "credits.updated");
    EXPECT_EQ(details(), QStringLiteral("Level 6 · 01:23 · 2 credits/min"));
    scheduler.advance(100ms);
    EXPECT_EQ(details(), QStringLiteral("Level 6 · 01:24 · 2 credits/min"));
}

TEST_F(SessionViewTest, AStartThatDoesNotParseStaysAtZero)
{
    enterSession("seeker", true, QStringLiteral("2026-12-12T10:00:00Z"));
    for (int tick = 0; tick < 3; ++tick) {
        scheduler.advance(30s);
        EXPECT_EQ(details(), QStringLiteral("Level 6 · 00:00 · 2 credits/min"));
    }
}

TEST_F(SessionViewTest, TellsWhoHelpsWhom)
{
    const QList<std::pair<QString, QString>> cases{{"seeker", "Helped by Grace"},
                                                   {"helper", "Helping Grace"},
                                                   {"", "Helping Grace"},
                                                   {"Seeker", "Helping Grace"}};
    for (const auto &[role, title] : cases) {
        SCOPED_TRACE(role.toStdString());
        enterSession(role);
        EXPECT_EQ(find<ElidedLabel>("partner")->text(), title);
    }
    // Without a photo: a pale green circle.
    auto *photo = find<PhotoView>("photo");
    EXPECT_TRUE(photo->url().isEmpty());
    expectSameColor(colorAtCentre(photo), Colors::color(ColorRole::Green, photo->palette(), 0.3));
}

TEST_F(SessionViewTest, ShowsTheShareControlsOfTheSessionsMedia)
{
    enterSession();
    auto *controls = find<ShareControls>("shareControls");
    ASSERT_NE(state->media(), nullptr);
    EXPECT_EQ(controls->media(), state->media());
    EXPECT_FALSE(find<ElidedLabel>("noMedia")->isVisible());

    // Another session straight away: the same view, the new session's media.
    QWidget *view = panel->branchView();
    QJsonObject next = sessionJson("s-2", "seeker");
    next.insert("other", QJsonObject{{"id", "u-ana"}, {"first_name", "Ana"}, {"level", 3}});
    next.insert("rate", 4);
    deliver(next, "session.started");
    EXPECT_EQ(panel->branchView(), view);
    flushDeletes();
    EXPECT_EQ(find<ShareControls>("shareControls")->media(), state->media());
    EXPECT_EQ(view->findChildren<ShareControls *>().size(), 1);
    EXPECT_EQ(find<ElidedLabel>("partner")->text(), "Helped by Ana");
    EXPECT_EQ(details(), QStringLiteral("Level 3 · 00:00 · 4 credits/min"));
}

TEST_F(SessionViewTest, WithoutMediaItSaysSoAndTheSessionCanStillEnd)
{
    enterSession("seeker", false);
    auto *noMedia = find<ElidedLabel>("noMedia");
    EXPECT_TRUE(noMedia->isVisible());
    EXPECT_EQ(noMedia->text(), "No media connection for this session.");
    EXPECT_EQ(noMedia->color().role, ColorRole::Secondary);
    EXPECT_EQ(panel->branchView()->findChild<ShareControls *>(), nullptr);

    auto *end = find<Button>("endSession");
    EXPECT_EQ(end->text(), "End session");
    EXPECT_EQ(end->buttonStyle(), Button::Style::Destructive);
    EXPECT_EQ(end->controlSize(), Button::ControlSize::Large);
    EXPECT_EQ(end->width(), panel->branchView()->width());
    end->click();
    ASSERT_TRUE(waitUntil([&] { return panel->branch() == PanelView::Branch::Ended; }));
}

TEST_F(SessionViewTest, EndSessionWaitsWhileAnActionIsInFlight)
{
    FakeReply slow = FakeReply::json(200, compact(endedJson("s-1")));
    slow.delay = 300ms;
    service.respond("POST", "/v1/sessions/s-1/end", slow);
    enterSession();
    auto *end = find<Button>("endSession");
    EXPECT_TRUE(end->isEnabled());
    end->click();
    ASSERT_TRUE(state->busy());
    EXPECT_FALSE(end->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return panel->branch() == PanelView::Branch::Ended; }));
}
