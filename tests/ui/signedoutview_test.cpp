#include "ui/signedoutview.h"

#include "panelfixture.h"
#include "widgets/button.h"
#include "widgets/elidedlabel.h"
#include "widgets/spinner.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

class SignedOutViewTest : public PanelTest
{
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        makePanel();
        ASSERT_EQ(panel->branch(), PanelView::Branch::SignedOut);
    }

    QStringList texts() const
    {
        QStringList shown;
        for (const ElidedLabel *label : panel->branchView()->findChildren<ElidedLabel *>())
            shown.append(label->text());
        return shown;
    }
};

} // namespace

TEST_F(SignedOutViewTest, ShowsTheProductTheSignInButtonAndTheServer)
{
    EXPECT_EQ(texts(), (QStringList{"Quorl", "People helping people get good at AI.", "Server"}));
    Button *signIn = find<Button>("signIn");
    EXPECT_EQ(signIn->text(), "Sign in with LinkedIn");
    EXPECT_EQ(signIn->symbol(), "person.crop.circle.badge.checkmark");
    EXPECT_EQ(signIn->width(), panel->branchView()->width());
    QLineEdit *server = find<QLineEdit>("serverField");
    EXPECT_EQ(server->text(), service.baseUrl().toString());
    EXPECT_EQ(server->placeholderText(), "https://api.quorl.app");

    signIn->click();
    ASSERT_EQ(browser.opened().size(), 1);
    EXPECT_TRUE(browser.opened()[0].path().endsWith("v1/auth/linkedin/start"));
}

TEST_F(SignedOutViewTest, WhileBusyTheButtonIsDisabledAndTheSpinnerTurnsUnderIt)
{
    Button *signIn = find<Button>("signIn");
    Spinner *spinner = find<Spinner>("spinner");
    EXPECT_TRUE(signIn->isEnabled());
    EXPECT_FALSE(spinner->isVisible());

    // The exchange is refused, so the member stays signed out on this screen.
    FakeReply refused = FakeReply::error(400, "bad_code", "The code has expired.");
    refused.delay = 300ms;
    signInThroughCallback(refused);
    ASSERT_TRUE(state->busy());
    EXPECT_FALSE(signIn->isEnabled());
    EXPECT_TRUE(spinner->isVisible());
    // Between the button and the divider below it.
    EXPECT_GT(spinner->y(), signIn->geometry().bottom());
    EXPECT_LT(spinner->geometry().bottom(), find<QLineEdit>("serverField")->y());

    QPointer<QWidget> view = panel->branchView();
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    EXPECT_EQ(panel->branchView(), view);
    EXPECT_TRUE(signIn->isEnabled());
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_EQ(state->lastError(), "Sign-in failed: The code has expired.");
}

TEST_F(SignedOutViewTest, EveryKeystrokeWritesTheServerAddress)
{
    QLineEdit *server = find<QLineEdit>("serverField");
    QSignalSpy written(state.get(), &AppState::serverURLChanged);
    server->setFocus();
    server->selectAll();
    QTest::keyClick(server, Qt::Key_Backspace);
    EXPECT_EQ(state->serverURL(), "");
    EXPECT_EQ(settings->value("serverURL"), "");

    QTest::keyClicks(server, "https://q.example");
    EXPECT_EQ(written.size(), 1 + QStringLiteral("https://q.example").size());
    EXPECT_EQ(written.at(5).at(0).toString(), "https");
    EXPECT_EQ(state->serverURL(), "https://q.example");
    EXPECT_EQ(settings->value("serverURL"), "https://q.example");
    EXPECT_EQ(server->cursorPosition(), server->text().size());

    // What the state holds is what the field shows.
    state->setServerURL(QStringLiteral("https://other.example"));
    EXPECT_EQ(server->text(), "https://other.example");
}
