#include "ui/sharecontrols.h"

#include "stagedmedia.h"
#include "ui/dot.h"
#include "widgets/button.h"
#include "widgets/elidedlabel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <optional>

using namespace quorl;
using namespace quorl::test;

namespace {

SessionInfo session()
{
    SessionInfo info;
    info.sessionId = QStringLiteral("s-1");
    info.role = QStringLiteral("seeker");
    info.other.firstName = QStringLiteral("Grace");
    return info;
}

class ShareControlsTest : public ::testing::Test
{
protected:
    ShareControlsTest() { controls.show(); }

    template<typename T> T *find(const char *name) const
    {
        T *child = controls.findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // A caption's text, or nothing while it is hidden.
    std::optional<QString> caption(const char *name) const
    {
        auto *label = find<ElidedLabel>(name);
        return label->isVisible() ? std::optional(label->text()) : std::nullopt;
    }

    StagedMedia media{session()};
    ShareControls controls{media};
};

struct MediaState
{
    bool connected = false;
    bool micMuted = false;
    bool sharing = false;
    std::optional<QString> sharingName;
    bool remoteSharing = false;
};

struct Shown
{
    QString microphone;
    QString microphoneSymbol;
    bool microphoneEnabled;
    bool share; // "Share…" rather than "Stop sharing"
    bool shareEnabled;
    ColorRole dot;
    QString connection;
    std::optional<QString> sharingCaption;
    std::optional<QString> viewingCaption;
};

const QString viewing = QStringLiteral("Viewing Grace's screen in a separate window.");

} // namespace

TEST_F(ShareControlsTest, FollowTheMediasState)
{
    struct Case
    {
        const char *name;
        MediaState media;
        Shown shown;
    };
    const QList<Case> cases{
        {"before the room connects",
         {},
         {"Mute", "mic.fill", false, true, false, ColorRole::Orange,
          QStringLiteral("Connecting media…"), std::nullopt, std::nullopt}},
        {"connected",
         {.connected = true},
         {"Mute", "mic.fill", true, true, true, ColorRole::Green, "Media connected", std::nullopt,
          std::nullopt}},
        {"muted",
         {.connected = true, .micMuted = true},
         {"Unmute", "mic.slash.fill", true, true, true, ColorRole::Green, "Media connected",
          std::nullopt, std::nullopt}},
        {"sharing a window",
         {.connected = true, .sharing = true, .sharingName = QStringLiteral("Terminal — zsh")},
         {"Mute", "mic.fill", true, false, true, ColorRole::Green, "Media connected",
          QStringLiteral("Sharing: Terminal — zsh"), std::nullopt}},
        {"sharing while the room reconnects",
         {.sharing = true, .sharingName = QStringLiteral("Display 1")},
         {"Mute", "mic.fill", false, false, true, ColorRole::Orange,
          QStringLiteral("Connecting media…"), "Sharing: Display 1", std::nullopt}},
        {"sharing without a name",
         {.connected = true, .sharing = true},
         {"Mute", "mic.fill", true, false, true, ColorRole::Green, "Media connected", std::nullopt,
          std::nullopt}},
        {"a share still starting",
         {.connected = true, .sharingName = QStringLiteral("Display 1")},
         {"Mute", "mic.fill", true, true, true, ColorRole::Green, "Media connected", std::nullopt,
          std::nullopt}},
        {"the partner shares",
         {.connected = true, .remoteSharing = true},
         {"Mute", "mic.fill", true, true, true, ColorRole::Green, "Media connected", std::nullopt,
          viewing}},
        {"the partner's share outlives the room",
         {.remoteSharing = true},
         {"Mute", "mic.fill", false, true, false, ColorRole::Orange,
          QStringLiteral("Connecting media…"), std::nullopt, viewing}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        media.setConnected(c.media.connected);
        media.setMicMuted(c.media.micMuted);
        media.setSharing(c.media.sharing);
        media.setSharingName(c.media.sharingName);
        media.setRemoteSharing(c.media.remoteSharing);

        auto *microphone = find<Button>("microphone");
        EXPECT_EQ(microphone->text(), c.shown.microphone);
        EXPECT_EQ(microphone->symbol(), c.shown.microphoneSymbol);
        EXPECT_EQ(microphone->isEnabled(), c.shown.microphoneEnabled);
        auto *share = find<Button>("share");
        auto *stop = find<Button>("stopSharing");
        EXPECT_EQ(share->isVisible(), c.shown.share);
        EXPECT_EQ(stop->isVisible(), !c.shown.share);
        EXPECT_EQ((c.shown.share ? share : stop)->isEnabled(), c.shown.shareEnabled);
        EXPECT_EQ(find<Dot>("mediaDot")->color().role, c.shown.dot);
        EXPECT_EQ(find<ElidedLabel>("mediaConnection")->text(), c.shown.connection);
        EXPECT_EQ(caption("sharingName"), c.shown.sharingCaption);
        EXPECT_EQ(caption("viewing"), c.shown.viewingCaption);
    }
}

TEST_F(ShareControlsTest, TheButtonsLookAsTheirRolesSay)
{
    media.setConnected(true);
    auto *share = find<Button>("share");
    EXPECT_EQ(share->text(), QStringLiteral("Share…"));
    EXPECT_EQ(share->symbol(), "rectangle.on.rectangle");
    EXPECT_EQ(share->buttonStyle(), Button::Style::Default);
    auto *stop = find<Button>("stopSharing");
    EXPECT_EQ(stop->text(), "Stop sharing");
    EXPECT_EQ(stop->symbol(), "rectangle.on.rectangle.slash");
    EXPECT_EQ(stop->buttonStyle(), Button::Style::Destructive);
    EXPECT_EQ(find<Button>("microphone")->buttonStyle(), Button::Style::Default);
    EXPECT_EQ(find<ElidedLabel>("sharingName")->color().role, ColorRole::Blue);
    EXPECT_EQ(find<ElidedLabel>("viewing")->color().role, ColorRole::Secondary);
}

TEST_F(ShareControlsTest, EachButtonCallsItsOperationAndWaitsForTheMedia)
{
    media.setConnected(true);
    auto *microphone = find<Button>("microphone");
    microphone->click();
    // The title follows micMuted only once the switch has worked.
    EXPECT_EQ(microphone->text(), "Mute");
    media.setMicMuted(true);
    EXPECT_EQ(microphone->text(), "Unmute");
    microphone->click();
    find<Button>("share")->click();
    media.setSharing(true);
    find<Button>("stopSharing")->click();
    EXPECT_EQ(media.calls(), (QStringList{"mic off", "mic on", "picker", "stop sharing"}));
}

TEST_F(ShareControlsTest, TheConnectionMovesUnderTheButtonsWhenTheRowIsFull)
{
    controls.setFixedWidth(304);
    media.setConnected(true);
    auto *status = find<QWidget>("mediaStatus");
    auto *microphone = find<Button>("microphone");
    const auto inRow = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return std::abs(status->geometry().center().y() - microphone->geometry().center().y()) <= 1;
    };
    EXPECT_TRUE(inRow());
    EXPECT_EQ(status->geometry().right(), controls.width() - 1);

    // "Stop sharing" is wider than "Share…": one point short of room for everything, the
    // buttons stay whole and the connection goes below them.
    auto *stop = find<Button>("stopSharing");
    controls.setFixedWidth(microphone->sizeHint().width() + 8 + stop->sizeHint().width() + 8
                           + status->sizeHint().width() - 1);
    media.setSharing(true);
    EXPECT_FALSE(inRow());
    EXPECT_GT(status->y(), microphone->geometry().bottom());
    EXPECT_EQ(stop->width(), stop->sizeHint().width());
    EXPECT_EQ(find<ElidedLabel>("mediaConnection")->shownLines(), QStringList{"Media connected"});
}

TEST(ShareControlsFonts, ButtonsAndCaptionsFitTheirTextAtDesktopFontSizes)
{
    const QFont desktop = QApplication::font();
    for (const qreal points : {10.0, 12.0, 14.0}) {
        SCOPED_TRACE(points);
        QFont font = desktop;
        font.setPointSizeF(points);
        QApplication::setFont(font);
        StagedMedia media{session()};
        // As in the panel: the content keeps its width, the panel takes the content's height.
        QWidget panel;
        auto *frame = new QVBoxLayout(&panel);
        frame->setSizeConstraint(QLayout::SetFixedSize);
        auto *content = new QWidget;
        content->setFixedWidth(304);
        frame->addWidget(content);
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto *controls = new ShareControls(media);
        column->addWidget(controls);
        panel.show();
        media.setConnected(true);
        media.setMicMuted(true);
        media.setSharing(true);
        media.setRemoteSharing(true);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (const char *name : {"microphone", "stopSharing"}) {
            SCOPED_TRACE(name);
            auto *button = controls->findChild<Button *>(QString::fromLatin1(name));
            EXPECT_GE(button->width(), button->sizeHint().width());
            EXPECT_TRUE(controls->rect().contains(button->geometry()));
        }
        auto *viewing = controls->findChild<ElidedLabel *>(QStringLiteral("viewing"));
        EXPECT_GE(viewing->height(), viewing->heightForWidth(viewing->width()));
        EXPECT_TRUE(controls->rect().contains(viewing->geometry()));
        EXPECT_FALSE(viewing->isElided());
    }
    QApplication::setFont(desktop);
}
