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

TEST_F(SignedOutViewTest, TheServerAddressIsTakenWhenEditingEnds)
{
    const QString start = state->serverURL();
    const struct
    {
        const char *name;
        const char *typed;
        bool signIn; // ended by the sign-in button, else by Return
        bool taken;
    } cases[] = {
        {"an https address, Return", "https://q.example", false, true},
        {"http to another host, Return", "http://q.example", false, false},
        {"http to another host, then sign in", "http://q.example", true, false},
        {"an https address, then sign in", "https://r.example", true, true},
    };
    QLineEdit *server = find<QLineEdit>("serverField");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString before = state->serverURL();
        const qsizetype pagesOpened = browser.opened().size();
        QSignalSpy written(state.get(), &AppState::serverURLChanged);
        server->setFocus();
        server->selectAll();
        QTest::keyClicks(server, c.typed);
        // Nothing is taken while the member types.
        EXPECT_TRUE(written.isEmpty());
        if (c.signIn)
            find<Button>("signIn")->click();
        else
            QTest::keyClick(server, Qt::Key_Return);
        const QString inUse = c.taken ? QString::fromUtf8(c.typed) : before;
        EXPECT_EQ(state->serverURL(), inUse);
        EXPECT_EQ(settings->value("serverURL"), inUse);
        EXPECT_EQ(server->text(), inUse);
        if (!c.taken) {
            EXPECT_EQ(state->lastError(),
                      "Server not changed: use an https:// address, or http:// on this computer "
                      "only.");
        }
        // A refused address opens no sign-in page anywhere.
        EXPECT_EQ(browser.opened().size(), pagesOpened + (c.signIn && c.taken ? 1 : 0));
        if (c.signIn && c.taken) {
            EXPECT_TRUE(browser.opened().last().toString().startsWith(inUse));
        }
    }
    EXPECT_NE(state->serverURL(), start);
}
