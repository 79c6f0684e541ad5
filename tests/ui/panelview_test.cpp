#include "ui/panelview.h"

#include "panelfixture.h"
#include "ui/endedview.h"
#include "ui/idleview.h"
#include "ui/searchingview.h"
#include "ui/sessionview.h"
#include "ui/signedoutview.h"
#include "widgets/button.h"
#include "widgets/elidedlabel.h"
#include "widgets/segmentedpicker.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

using Branch = PanelView::Branch;

class PanelViewTest : public PanelTest
{
protected:
    // Moves the state object into a phase by the ways the service and the member do.
    void enterPhase(Branch phase)
    {
        switch (phase) {
        case Branch::SignedOut:
        case Branch::Idle:
            break;
        case Branch::Searching:
            state->askForHelp(QStringLiteral("My notebook will not start"), "human");
            ASSERT_TRUE(waitUntil([&] { return state->phase().asSearching() != nullptr; }));
            break;
        case Branch::InSession:
            enterSession();
            break;
        case Branch::Ended:
            enterSession();
            endSession();
            break;
        }
    }

    ElidedLabel *errorLine() const
    {
        return panel->findChild<ElidedLabel *>(QStringLiteral("errorLine"));
    }

    void notice(const QString &text) { deliver({{"text", text}}, "notice"); }

    // Lets the layouts take the new content's size: one change posts the next, so this waits
    // until the panel has the size its content asks for and the condition holds.
    template<typename Condition = bool (*)()> void settle(Condition condition = [] { return true; })
    {
        ASSERT_TRUE(waitUntil([&] { return panel->size() == panel->sizeHint() && condition(); }));
    }
};

bool isViewOf(QWidget *view, Branch branch)
{
    switch (branch) {
    case Branch::SignedOut:
        return qobject_cast<SignedOutView *>(view);
    case Branch::Idle:
        return qobject_cast<IdleView *>(view);
    case Branch::Searching:
        return qobject_cast<SearchingView *>(view);
    case Branch::InSession:
        return qobject_cast<SessionView *>(view);
    case Branch::Ended:
        return qobject_cast<EndedView *>(view);
    }
    return false;
}

const QList<Branch> phases{Branch::Idle, Branch::Searching, Branch::InSession, Branch::Ended};

} // namespace

TEST_F(PanelViewTest, ASignedInMemberSeesTheViewOfThePhase)
{
    launchSignedIn();
    makePanel();
    for (const Branch phase : phases) {
        SCOPED_TRACE(QMetaEnum::fromType<Branch>().valueToKey(int(phase)));
        enterPhase(phase);
        EXPECT_EQ(panel->branch(), phase);
        EXPECT_TRUE(isViewOf(panel->branchView(), phase));
        state->signOut();
        EXPECT_EQ(panel->branch(), Branch::SignedOut);
        EXPECT_TRUE(isViewOf(panel->branchView(), Branch::SignedOut));
        // Back in for the next phase.
        signInThroughCallback();
        ASSERT_TRUE(waitUntil([&] { return state->user().has_value(); }));
        EXPECT_EQ(panel->branch(), Branch::Idle);
    }
}

TEST_F(PanelViewTest, WithoutAMemberEveryPhaseShowsTheSignedOutScreen)
{
    // Tokens but no profile: the service still answers the help request.
    storeTokens();
    makePanel();
    for (const Branch phase : phases) {
        SCOPED_TRACE(QMetaEnum::fromType<Branch>().valueToKey(int(phase)));
        enterPhase(phase);
        ASSERT_FALSE(state->user());
        EXPECT_EQ(panel->branch(), Branch::SignedOut);
        EXPECT_TRUE(isViewOf(panel->branchView(), Branch::SignedOut));
    }
}

TEST_F(PanelViewTest, AViewStaysWithItsOwnStateAcrossUnrelatedChanges)
{
    signedInPanel();
    QPointer<QWidget> idle = panel->branchView();
    find<QPlainTextEdit>("askText")->setPlainText(QStringLiteral("Half-typed question"));
    QSignalSpy rebuilt(panel.get(), &PanelView::branchChanged);

    notice(QStringLiteral("Maintenance at noon."));
    deliver({{"total", 300}, {"held", 0}}, "credits.updated");
    deliver({{"available", true}, {"mode", "manual"}}, "availability");
    state->setServerURL(state->serverURL());
    state->askForHelp(QStringLiteral("short"), "human"); // refused: only the error line changes

    EXPECT_EQ(rebuilt.size(), 0);
    EXPECT_EQ(panel->branchView(), idle);
    EXPECT_EQ(find<QPlainTextEdit>("askText")->toPlainText(), "Half-typed question");
    // The member record is handed in anew.
    EXPECT_EQ(find<ElidedLabel>("price")->text(), QStringLiteral("~4 credits/min · you have 300"));
}

TEST_F(PanelViewTest, AViewOfTheSamePhaseTakesTheNewValuesInPlace)
{
    signedInPanel();
    enterPhase(Branch::Searching);
    QPointer<QWidget> searching = panel->branchView();
    deliver({{"request_id", "r-1"},
             {"status", "searching"},
             {"level_range", QJsonObject{{"min", 3}, {"max", 5}}},
             {"available_count", 4},
             {"summary", "Notebook kernel dies"}},
            "request.status");
    EXPECT_EQ(panel->branchView(), searching);
    EXPECT_EQ(find<ElidedLabel>("searchText")->text(),
              QStringLiteral("Looking for someone Level 3–5 · 4 available"));
    EXPECT_EQ(find<ElidedLabel>("summary")->text(), "Notebook kernel dies");
}

TEST_F(PanelViewTest, ABranchShownAgainStartsFresh)
{
    signedInPanel();
    QPointer<QWidget> first = panel->branchView();
    find<QPlainTextEdit>("askText")->setPlainText(QStringLiteral("My notebook will not start"));
    SegmentedPicker *who = find<SegmentedPicker>("who");
    QTest::mouseClick(who, Qt::LeftButton, {}, who->segmentRect(2).center());
    find<Button>("findHelp")->click();
    ASSERT_TRUE(waitUntil([&] { return panel->branch() == Branch::Searching; }));

    state->cancelRequest();
    EXPECT_EQ(panel->branch(), Branch::Idle);
    EXPECT_NE(panel->branchView(), first);
    flushDeletes();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(find<QPlainTextEdit>("askText")->toPlainText(), "");
    // "who" is read again from where the first view stored it.
    EXPECT_EQ(find<SegmentedPicker>("who")->currentValue(), "either");
    EXPECT_EQ(static_cast<IdleView *>(panel->branchView())->who(), "either");
}

TEST_F(PanelViewTest, TheErrorLineShowsTheLastErrorAsPlainTextInAtMostThreeLines)
{
    signedInPanel();
    struct Case
    {
        const char *name;
        QString error;
        QStringList lines; // empty: no line at all
    };
    const QList<Case> cases{
        {"one line", QStringLiteral("Someone else took it."), {"Someone else took it."}},
        {"empty", QStringLiteral(""), {""}},
        {"four lines cut to three",
         QStringLiteral("one\ntwo\nthree\nfour"),
         {"one", "two", "three…"}},
        {"markup", QStringLiteral("<b>bold</b> &amp;"), {"<b>bold</b> &amp;"}},
    };
    ASSERT_FALSE(state->lastError());
    EXPECT_FALSE(errorLine()->isVisible());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        notice(c.error);
        EXPECT_TRUE(errorLine()->isVisible());
        EXPECT_EQ(errorLine()->shownLines(), c.lines);
        EXPECT_EQ(errorLine()->color().role, ColorRole::Red);
    }
    // A successful help request clears it, and only then does the line go.
    state->askForHelp(QStringLiteral("My notebook will not start"), "human");
    ASSERT_TRUE(waitUntil([&] { return !state->lastError(); }));
    EXPECT_FALSE(errorLine()->isVisible());
}

TEST_F(PanelViewTest, IsThreeHundredFortyWideAndKeepsItsHeightWhileItsContentChanges)
{
    makePanel();
    notice(QStringLiteral("A notice"));
    settle([&] { return errorLine()->isVisible(); });
    EXPECT_EQ(panel->width(), 340);
    EXPECT_EQ(panel->sizeHint(), panel->size());
    // The error line sits 14 under the screen, the content 18 in from every side.
    QWidget *view = panel->branchView();
    const QRect viewRect(view->mapTo(panel.get(), QPoint()), view->size());
    const QRect errorRect(errorLine()->mapTo(panel.get(), QPoint()), errorLine()->size());
    EXPECT_EQ(viewRect.left(), 18);
    EXPECT_EQ(viewRect.top(), 18);
    EXPECT_EQ(viewRect.width(), 304);
    EXPECT_EQ(errorRect.top(), viewRect.bottom() + 1 + 14);
    // Shorter content sits at the top of the popover's height.
    EXPECT_EQ(panel->height(), 420);

    // Lines and views come and go: the panel grows when its content needs it, and never shrinks
    // while it is shown.
    const struct
    {
        const char *name;
        std::function<void()> change;
    } changes[]
        = {{"a three-line notice", [&] { notice(QStringLiteral("A notice\nover\nthree lines")); }},
           {"signed in: the idle view",
            [&] {
                signInThroughCallback();
                ASSERT_TRUE(waitUntil([&] { return panel->branch() == Branch::Idle; }));
            }},
           {"a long notice under it",
            [&] { notice(QStringLiteral("One\ntwo\nthree lines of a notice")); }},
           {"searching",
            [&] {
                state->askForHelp(QStringLiteral("My notebook will not start"), "human");
                ASSERT_TRUE(waitUntil([&] { return panel->branch() == Branch::Searching; }))
                    << state->lastError().value_or("none").toStdString();
            }},
           {"the search's status line", [&] {
                deliver({{"request_id", "r-1"}, {"status", "searching"}, {"summary", "Notebook"}},
                        "request.status");
            }}};
    int held = panel->height();
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        c.change();
        settle();
        EXPECT_GE(panel->height(), held);
        held = panel->height();
        const QRect content(panel->branchView()->mapTo(panel.get(), QPoint()),
                            panel->branchView()->size());
        EXPECT_LE(content.bottom() + 1 + 18, panel->height());
        if (errorLine()->isVisible()) {
            EXPECT_LE(errorLine()->mapTo(panel.get(), QPoint()).y() + errorLine()->height() + 18,
                      panel->height());
        }
    }
    // Opened again, it starts from the popover's height.
    panel->hide();
    panel->show();
    settle();
    EXPECT_EQ(panel->height(), 420);
    EXPECT_EQ(panel->sizeHint(), panel->size());
}
