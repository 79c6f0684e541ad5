#include "ui/avatarwindowcontroller.h"

#include "state/appstatefixture.h"
#include "support/fakesystemsound.h"
#include "ui/avatarwindow.h"
#include "ui/panelpopup.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quorl::test {

namespace {

using Ring = AvatarView::Ring;

Me member(std::optional<QString> photo = QStringLiteral("https://photos.example/ada.png"))
{
    Me me;
    me.id = QStringLiteral("u-ada");
    me.displayName = QStringLiteral("Ada Lovelace");
    me.photoUrl = std::move(photo);
    return me;
}

Phase session(std::optional<QString> partnerPhoto)
{
    SessionInfo info;
    info.sessionId = QStringLiteral("s-1");
    info.other.photoUrl = std::move(partnerPhoto);
    return Phase::inSession(info);
}

const QString ownPhoto = QStringLiteral("https://photos.example/ada.png");
const QString partnerPhoto = QStringLiteral("https://photos.example/grace.png");

struct LookCase
{
    const char *name;
    std::optional<Me> user;
    bool available;
    Connection connection;
    Phase phase;
    AvatarWindowController::Look look;
};

class AvatarLookTest : public ::testing::TestWithParam<LookCase>
{
};

} // namespace

TEST_P(AvatarLookTest, RingAndPhotoFollowPhaseMemberAndChannel)
{
    const LookCase &c = GetParam();
    const AvatarWindowController::Look look
        = AvatarWindowController::look(c.user, c.available, c.connection, c.phase);
    EXPECT_EQ(look.ring, c.look.ring);
    EXPECT_EQ(look.photo, c.look.photo);
}

INSTANTIATE_TEST_SUITE_P(
    Looks, AvatarLookTest,
    ::testing::Values(LookCase{"SignedOutWhateverTheChannel",
                               std::nullopt,
                               true,
                               Connection::Online,
                               Phase::idle(),
                               {Ring::SignedOut, std::nullopt}},
                      LookCase{"SignedInOffline",
                               member(),
                               true,
                               Connection::Offline,
                               Phase::idle(),
                               {Ring::Offline, ownPhoto}},
                      LookCase{"SignedInConnecting",
                               member(),
                               false,
                               Connection::Connecting,
                               Phase::idle(),
                               {Ring::Offline, ownPhoto}},
                      LookCase{"OnlineNotAvailable",
                               member(),
                               false,
                               Connection::Online,
                               Phase::idle(),
                               {Ring::Unavailable, ownPhoto}},
                      LookCase{"OnlineAndAvailable",
                               member(),
                               true,
                               Connection::Online,
                               Phase::idle(),
                               {Ring::Available, ownPhoto}},
                      LookCase{"MemberWithoutPhoto",
                               member(std::nullopt),
                               true,
                               Connection::Online,
                               Phase::idle(),
                               {Ring::Available, std::nullopt}},
                      LookCase{"SearchingWinsOverMemberAndChannel",
                               member(),
                               false,
                               Connection::Offline,
                               Phase::searching("r-1", "Finding someone…", std::nullopt),
                               {Ring::Busy, ownPhoto}},
                      LookCase{"SearchingSignedOut",
                               std::nullopt,
                               false,
                               Connection::Offline,
                               Phase::searching("r-1", "Finding someone…", std::nullopt),
                               {Ring::Busy, std::nullopt}},
                      LookCase{"SessionShowsThePartnersPhoto",
                               member(),
                               true,
                               Connection::Online,
                               session(partnerPhoto),
                               {Ring::Busy, partnerPhoto}},
                      LookCase{"SessionWithAPartnerWithoutPhotoShowsTheMembers",
                               member(),
                               true,
                               Connection::Online,
                               session(std::nullopt),
                               {Ring::Busy, ownPhoto}},
                      LookCase{"EndedIsLikeIdle",
                               member(),
                               true,
                               Connection::Online,
                               Phase::ended(SessionEnded{}, "seeker"),
                               {Ring::Available, ownPhoto}}),
    [](const ::testing::TestParamInfo<LookCase> &info) { return info.param.name; });

namespace {

struct OriginCase
{
    const char *name;
    std::optional<QString> stored;
    std::optional<QRect> primaryArea;
    QList<QRect> screens;
    QPoint origin;
};

class AvatarOriginTest : public ::testing::TestWithParam<OriginCase>
{
};

// A primary screen with a panel along its top, and a second screen to its left.
const QRect primary(0, 0, 1920, 1080);
const QRect primaryArea(0, 28, 1920, 1052);
const QRect leftScreen(-1280, 100, 1280, 1024);
const QPoint corner(1920 - 56 - 16, 28 + 16);

} // namespace

TEST_P(AvatarOriginTest, StartsWhereItWasLeftWhileAScreenHoldsThatPlace)
{
    const OriginCase &c = GetParam();
    EXPECT_EQ(AvatarWindowController::restoredOrigin(c.stored, c.primaryArea, c.screens), c.origin);
}

INSTANTIATE_TEST_SUITE_P(
    Origins, AvatarOriginTest,
    ::testing::Values(
        OriginCase{
            "FirstStartTakesTheTopRightCorner", std::nullopt, primaryArea, {primary}, corner},
        OriginCase{"AStoredPlaceOnTheScreen", "{300, 500}", primaryArea, {primary}, {300, 500}},
        OriginCase{"TheLeftAndTopEdgesAreOnTheScreen", "{0, 0}", primaryArea, {primary}, {0, 0}},
        OriginCase{"TheRightEdgeIsNot", "{1920, 500}", primaryArea, {primary}, corner},
        OriginCase{"TheBottomEdgeIsNot", "{300, 1080}", primaryArea, {primary}, corner},
        OriginCase{"JustInsideTheRightAndBottomEdges",
                   "{1919.5, 1079.5}",
                   primaryArea,
                   {primary},
                   {1920, 1080}},
        OriginCase{"APlaceOnASecondScreen",
                   "{-1000, 400}",
                   primaryArea,
                   {primary, leftScreen},
                   {-1000, 400}},
        OriginCase{"APlaceOnAScreenSinceRemoved", "{-1000, 400}", primaryArea, {primary}, corner},
        OriginCase{"TextThatIsNoPointCountsAsNone", "somewhere", primaryArea, {primary}, corner},
        OriginCase{
            "APointWithoutItsBracesCountsAsNone", "300, 500", primaryArea, {primary}, corner},
        OriginCase{"EmptyTextCountsAsNone", "", primaryArea, {primary}, corner},
        OriginCase{"ThreeNumbersCountAsNone", "{300, 500, 2}", primaryArea, {primary}, corner},
        OriginCase{
            "NumbersThatAreNotFiniteCountAsNone", "{nan, inf}", primaryArea, {primary}, corner},
        OriginCase{"BlanksAndFractionsAreRead",
                   "{ 300.4 ,  -0.2e1 }",
                   primaryArea,
                   {QRect(0, -100, 800, 800)},
                   {300, -2}},
        OriginCase{"WithoutAPrimaryScreenTheCornerOfA1440By900Area",
                   std::nullopt,
                   std::nullopt,
                   {},
                   {1440 - 72, 16}}),
    [](const ::testing::TestParamInfo<OriginCase> &info) { return info.param.name; });

TEST(AvatarOrigin, IsKeptAsBracedText)
{
    EXPECT_EQ(AvatarWindowController::originText({1848, 16}), "{1848, 16}");
    EXPECT_EQ(AvatarWindowController::originText({-1000, 400}), "{-1000, 400}");
}

namespace {

// The controller over a state object that runs against the fake service.
class AvatarControllerTest : public AppStateTest
{
protected:
    void SetUp() override
    {
        AppStateTest::SetUp();
        service.respond("POST", "/v1/requests/r-1/accept",
                        FakeReply::json(200, compact(sessionJson("s-1", "helper"))));
    }

    AvatarWindowController &makeController()
    {
        if (!state)
            makeState();
        controller = std::make_unique<AvatarWindowController>(
            *state, *settings, PanelView::RecognizerFactory(), scheduler, sound);
        return *controller;
    }

    AvatarView *view() const { return controller->window()->view(); }

    // Lets the queued deliveries run.
    static void deliveries() { QCoreApplication::processEvents(); }

    // Presses the avatar, moves the pointer by `by` and lets go.
    void drag(const QPoint &by)
    {
        const QPointF start = QPointF(controller->window()->pos()) + inside;
        send(QEvent::MouseButtonPress, start, Qt::LeftButton);
        send(QEvent::MouseMove, start + QPointF(by) / 2, Qt::LeftButton);
        send(QEvent::MouseMove, start + QPointF(by), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, start + QPointF(by), Qt::NoButton);
    }

    void click()
    {
        const QPointF at = QPointF(controller->window()->pos()) + inside;
        send(QEvent::MouseButtonPress, at, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, at, Qt::NoButton);
    }

    // The pointer at `global`, wherever the window is now.
    void send(QEvent::Type type, const QPointF &global, Qt::MouseButtons buttons)
    {
        const QPointF local = global - QPointF(controller->window()->pos());
        QMouseEvent event(type, local, local, global,
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(view(), &event);
    }

    static constexpr QPointF inside{28, 28};

    FakeSystemSound sound;
    std::unique_ptr<AvatarWindowController> controller;
};

} // namespace

TEST_F(AvatarControllerTest, ShowsTheStateOneTurnAfterCreationAndAfterEachAssignment)
{
    launchSignedIn();
    makeController();
    // Nothing delivered yet: the avatar's first look.
    EXPECT_EQ(view()->ring(), Ring::SignedOut);
    deliveries();
    EXPECT_EQ(view()->ring(), Ring::Unavailable);

    state->setAvailable(true);
    EXPECT_EQ(view()->ring(), Ring::Unavailable);
    deliveries();
    EXPECT_EQ(view()->ring(), Ring::Available);

    state->signOut();
    deliveries();
    EXPECT_EQ(view()->ring(), Ring::SignedOut);
    EXPECT_TRUE(view()->photoUrl().isEmpty());
}

TEST_F(AvatarControllerTest, ADeliveryAfterTheControllerIsGoneDoesNothing)
{
    launchSignedIn();
    makeController();
    state->setAvailable(true);
    controller.reset();
    deliveries();
    SUCCEED();
}

TEST_F(AvatarControllerTest, StartsInTheCornerAndComesBackWhereItWasDragged)
{
    makeController();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint corner(area.right() + 1 - 72, area.top() + 16);
    EXPECT_EQ(controller->window()->pos(), corner);
    EXPECT_EQ(controller->window()->size(), QSize(56, 56));
    EXPECT_FALSE(controller->isAvatarVisible());

    controller->showAvatar();
    drag({-200, 150});
    const QPoint moved = corner + QPoint(-200, 150);
    EXPECT_EQ(controller->window()->pos(), moved);
    EXPECT_EQ(settings->value("avatarOrigin").toString(),
              AvatarWindowController::originText(moved));
    EXPECT_FALSE(controller->isPanelShown());

    // Read back from the file by a controller of a later start.
    controller.reset();
    settings->sync();
    settings = std::make_unique<QSettings>(settingsDir.filePath("quorl.ini"), QSettings::IniFormat);
    makeController();
    EXPECT_EQ(controller->window()->pos(), moved);
}

TEST_F(AvatarControllerTest, StoredTextThatIsNoPointLeavesTheAvatarInTheCorner)
{
    settings->setValue("avatarOrigin", "{12; 40}");
    makeController();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(controller->window()->pos(), QPoint(area.right() + 1 - 72, area.top() + 16));
    // Kept until a drag replaces it.
    EXPECT_EQ(settings->value("avatarOrigin").toString(), "{12; 40}");
}

TEST_F(AvatarControllerTest, AClickTogglesThePanelBelowTheAvatar)
{
    launchSignedIn();
    makeController();
    deliveries();
    controller->showAvatar();
    click();
    ASSERT_TRUE(controller->isPanelShown());
    const QRect avatar = controller->window()->geometry();
    const QRect popup = controller->panelPopup()->geometry();
    EXPECT_EQ(popup.width(), PanelView::panelWidth);
    EXPECT_EQ(popup.height(), controller->panelPopup()->panel()->height());
    EXPECT_EQ(popup.top(), avatar.bottom() + 1 + PanelPopup::gap);

    click();
    EXPECT_FALSE(controller->isPanelShown());
}

TEST_F(AvatarControllerTest, HidingTheAvatarClosesThePanel)
{
    makeController();
    controller->showAvatar();
    EXPECT_TRUE(controller->isAvatarVisible());
    controller->togglePanel();
    ASSERT_TRUE(controller->isPanelShown());

    controller->hideAvatar();
    EXPECT_FALSE(controller->isAvatarVisible());
    EXPECT_FALSE(controller->isPanelShown());
}

TEST_F(AvatarControllerTest, ARightPressOnTheAvatarAsksForTheMenuAtTheAvatar)
{
    makeController();
    QSignalSpy menus(controller.get(), &AvatarWindowController::menuRequested);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), QPointF(20, 20), QPointF(20, 20),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(view(), &press);
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus.at(0).at(0).value<QWidget *>(), view());
}

TEST_F(AvatarControllerTest, ASessionOpensThePanelByItselfAgainAndAgain)
{
    launchSignedIn();
    makeController();
    controller->showAvatar();
    deliveries();
    EXPECT_FALSE(controller->isPanelShown());

    QJsonObject started = sessionJson("s-1");
    started.insert("other",
                   QJsonObject{{"id", "u-grace"},
                               {"first_name", "Grace"},
                               {"level", 6},
                               {"photo_url", "https://photos.example/grace.png"}});
    deliver(started, "session.started");
    EXPECT_FALSE(controller->isPanelShown());
    deliveries();
    EXPECT_TRUE(controller->isPanelShown());
    EXPECT_EQ(view()->ring(), Ring::Busy);
    EXPECT_EQ(view()->photoUrl(), QUrl("https://photos.example/grace.png"));

    // Closed by the member, it opens again at the next assignment of the phase.
    controller->togglePanel();
    ASSERT_FALSE(controller->isPanelShown());
    deliver(started, "session.started");
    deliveries();
    EXPECT_TRUE(controller->isPanelShown());

    // The session's end never closes it.
    deliver(endedJson("s-1"), "session.ended");
    deliveries();
    EXPECT_TRUE(controller->isPanelShown());
    EXPECT_EQ(view()->photoUrl(), QUrl());
}

TEST_F(AvatarControllerTest, AcceptingACardOpensThePanelOnceTheSessionStarts)
{
    service.respond("GET", "/v1/me", FakeReply::json(200, compact(profileJson(true))));
    launchSignedIn();
    makeController();
    controller->showAvatar();
    deliver(cardJson("r-1"), "request.card");
    deliveries();
    EXPECT_FALSE(controller->isPanelShown());

    state->acceptCard();
    ASSERT_TRUE(waitUntil([&] { return state->phase().asInSession() != nullptr; }));
    deliveries();
    EXPECT_TRUE(controller->isPanelShown());
}

} // namespace quorl::test
