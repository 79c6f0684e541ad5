#include "ui/requestcardwindowcontroller.h"

#include "state/appstatefixture.h"
#include "support/fakesystemsound.h"
#include "ui/requestcardview.h"
#include "ui/requestcardwindow.h"
#include "widgets/button.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl::test {

namespace {

struct PlacementCase
{
    const char *name;
    QRect anchor;
    QSize card;
    std::optional<QRect> area;
    QPoint origin;
    // The primary screen's left edge: X11 puts the origin at the top-left of all screens.
    int primaryLeft = 0;
};

class CardPlacementTest : public ::testing::TestWithParam<PlacementCase>
{
};

// A 1920 × 1080 primary screen with a 28-high panel along its top; the avatar's default place
// is 16 inside its top-right corner.
const QRect area(0, 28, 1920, 1052);
const QRect defaultAvatar(1848, 44, 56, 56);
const QSize card(340, 180);

} // namespace

TEST_P(CardPlacementTest, GoesBesideTheAvatarInsideItsScreen)
{
    const PlacementCase &c = GetParam();
    EXPECT_EQ(RequestCardWindowController::placement(c.anchor, c.card, c.area, c.primaryLeft),
              c.origin);
}

INSTANTIATE_TEST_SUITE_P(
    Placements, CardPlacementTest,
    ::testing::Values(
        PlacementCase{
            "LeftOfTheAvatarInItsDefaultPlace", defaultAvatar, card, area, {1848 - 8 - 340, 44}},
        PlacementCase{"LeftWhenItJustFits", {348, 300, 56, 56}, card, area, {0, 300}},
        PlacementCase{"RightNearTheLeftEdge", {347, 300, 56, 56}, card, area, {347 + 56 + 8, 300}},
        PlacementCase{"AlwaysRightOnAScreenLeftOfThePrimary",
                      {-200, 300, 56, 56},
                      card,
                      QRect(-1280, 0, 1280, 1024),
                      {-200 + 56 + 8, 300}},
        // A 1280 × 1024 screen left of a 1920 × 1080 primary one.
        PlacementCase{"RightOnAScreenLeftOfThePrimary",
                      {1000, 300, 56, 56},
                      card,
                      QRect(0, 0, 1280, 1024),
                      {1000 + 56 + 8, 300},
                      1280},
        PlacementCase{"RightNearThePrimarysLeftEdgeWithAScreenLeftOfIt",
                      {1280 + 347, 300, 56, 56},
                      card,
                      QRect(1280, 0, 1920, 1080),
                      {1280 + 347 + 56 + 8, 300},
                      1280},
        PlacementCase{"LeftInTheDefaultPlaceWithAScreenLeftOfThePrimary",
                      {3128, 16, 56, 56},
                      card,
                      QRect(1280, 0, 1920, 1080),
                      {3128 - 8 - 340, 16},
                      1280},
        // A screen right of the primary one: the card may go left onto the primary.
        PlacementCase{"LeftOntoThePrimaryFromAScreenRightOfIt",
                      {1930, 300, 56, 56},
                      card,
                      QRect(1920, 0, 1280, 1024),
                      {1930 - 8 - 340, 300}},
        PlacementCase{
            "TopsAlignedWhileTheBottomStaysInside", {1000, 900, 56, 56}, card, area, {652, 900}},
        PlacementCase{"PushedUpNearTheBottom", {1000, 1000, 56, 56}, card, area, {652, 1080 - 180}},
        PlacementCase{"PulledDownBelowThePanel", {1000, 10, 56, 56}, card, area, {652, 28}},
        PlacementCase{"TallerThanTheScreenEndsOnItsBottom",
                      {1000, 300, 56, 56},
                      {340, 1200},
                      area,
                      {652, 1080 - 1200}},
        PlacementCase{"WithoutAScreenNothingIsClamped",
                      {1000, 5000, 56, 56},
                      card,
                      std::nullopt,
                      {652, 5000}}),
    [](const ::testing::TestParamInfo<PlacementCase> &info) { return info.param.name; });

namespace {

// The card controller over a state object whose member is available, beside a stand-in for
// the avatar window.
class CardControllerTest : public AppStateTest
{
protected:
    void SetUp() override
    {
        AppStateTest::SetUp();
        service.respond("GET", "/v1/me", FakeReply::json(200, compact(profileJson(true))));
        service.respond("POST", "/v1/requests/r-1/pass", FakeReply::json(204, {}));
        launchSignedIn();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        anchor = std::make_unique<QWidget>();
        anchor->setGeometry(screen.right() + 1 - 72, screen.top() + 16, 56, 56);
        controller
            = std::make_unique<RequestCardWindowController>(*state, anchor.get(), sound, scheduler);
        deliveries();
    }

    RequestCardWindow *window() const { return controller->window(); }

    // Lets the queued deliveries and the placement after them run.
    static void deliveries()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    static int cardWindows()
    {
        int count = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            count += qobject_cast<RequestCardWindow *>(widget) != nullptr;
        return count;
    }

    void dismiss(const QString &id)
    {
        deliver({{"request_id", id}, {"reason", "taken"}}, "request.card.dismiss");
    }

    FakeSystemSound sound;
    std::unique_ptr<QWidget> anchor;
    std::unique_ptr<RequestCardWindowController> controller;
};

} // namespace

TEST_F(CardControllerTest, EachCardSoundsAndShowsBesideTheAvatar)
{
    EXPECT_FALSE(window()->isVisible());
    EXPECT_TRUE(sound.played.isEmpty());

    LogCapture log;
    deliver(cardJson("r-1"), "request.card");
    EXPECT_TRUE(sound.played.isEmpty());
    deliveries();
    EXPECT_EQ(sound.played, QStringList{"Glass"});
    ASSERT_TRUE(window()->isVisible());
    const QRect shown = window()->geometry();
    EXPECT_EQ(shown.width(), 340);
    EXPECT_EQ(shown.height(), window()->view()->sizeHint().height());
    EXPECT_GT(shown.height(), 100);
    EXPECT_EQ(shown.right() + 1 + 8, anchor->x());
    EXPECT_EQ(shown.top(), anchor->y());
    const QString line
        = QString::asprintf("card shown at %f,%f size %fx%f", double(shown.x()), double(shown.y()),
                            double(shown.width()), double(shown.height()));
    const QList<LogCapture::Line> lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const LogCapture::Line &l) {
        return l.category == "com.quorl.app.app" && l.text == line;
    })) << line.toStdString();

    // The same card again: a second sound, the same window placed afresh.
    anchor->move(anchor->x(), anchor->y() + 100);
    deliver(cardJson("r-1"), "request.card");
    deliveries();
    EXPECT_EQ(sound.played, (QStringList{"Glass", "Glass"}));
    EXPECT_EQ(cardWindows(), 1);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(window()->y(), anchor->y());

    dismiss("r-1");
    deliveries();
    EXPECT_FALSE(window()->isVisible());
    EXPECT_EQ(sound.played.size(), 2);
}

TEST_F(CardControllerTest, ACardGoneBeforeItsPlacementIsNeverShown)
{
    // Both deliveries come before the placement that the first one asks for.
    deliver(cardJson("r-1"), "request.card");
    dismiss("r-1");
    deliveries();
    deliveries();
    EXPECT_EQ(sound.played, QStringList{"Glass"});
    EXPECT_FALSE(window()->isVisible());
}

TEST_F(CardControllerTest, ACardIsPlacedBesideAHiddenAvatarButNotBesideOneThatIsGone)
{
    anchor->hide();
    deliver(cardJson("r-1"), "request.card");
    deliveries();
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(window()->geometry().right() + 1 + 8, anchor->x());

    dismiss("r-1");
    deliveries();
    anchor.reset();
    deliver(cardJson("r-1"), "request.card");
    deliveries();
    EXPECT_EQ(sound.played.size(), 2);
    EXPECT_FALSE(window()->isVisible());
}

TEST_F(CardControllerTest, PassingTakesTheCardAway)
{
    deliver(cardJson("r-1"), "request.card");
    deliveries();
    ASSERT_TRUE(window()->isVisible());

    QTest::mouseClick(window()->view()->findChild<Button *>("pass"), Qt::LeftButton);
    EXPECT_FALSE(state->incomingCard().has_value());
    deliveries();
    EXPECT_FALSE(window()->isVisible());
    EXPECT_TRUE(
        waitUntil([&] { return !service.requestsTo("POST", "/v1/requests/r-1/pass").isEmpty(); }));
}

TEST_F(CardControllerTest, AcceptingAsksTheServiceForTheSession)
{
    service.respond("POST", "/v1/requests/r-1/accept",
                    FakeReply::json(200, compact(sessionJson("s-1", "helper"))));
    deliver(cardJson("r-1"), "request.card");
    deliveries();
    QTest::mouseClick(window()->view()->findChild<Button *>("accept"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return state->phase().asInSession() != nullptr; }));
    deliveries();
    EXPECT_FALSE(window()->isVisible());
}

} // namespace quorl::test
