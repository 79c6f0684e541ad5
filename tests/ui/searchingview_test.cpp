#include "ui/searchingview.h"

#include "panelfixture.h"
#include "widgets/button.h"
#include "widgets/elidedlabel.h"
#include "widgets/spinner.h"

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

class SearchingViewTest : public PanelTest
{
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        signedInPanel();
        state->askForHelp(QStringLiteral("My notebook will not start"), "human");
        ASSERT_TRUE(waitUntil([&] { return panel->branch() == PanelView::Branch::Searching; }));
    }

    void status(const QJsonObject &fields)
    {
        QJsonObject frame = fields;
        frame.insert("request_id", "r-1");
        frame.insert("status", "searching");
        deliver(frame, "request.status");
    }

    // The elements shown, top to bottom, by name.
    QStringList shown() const
    {
        QStringList names;
        for (const char *name : {"searchText", "summary", "note", "cancel"}) {
            auto *widget = panel->branchView()->findChild<QWidget *>(name);
            if (widget && widget->isVisible())
                names.append(name);
        }
        return names;
    }
};

} // namespace

TEST_F(SearchingViewTest, ShowsTheSearchTheNoteAndCancel)
{
    EXPECT_EQ(shown(), (QStringList{"searchText", "note", "cancel"}));
    auto *text = find<ElidedLabel>("searchText");
    EXPECT_EQ(text->text(), QStringLiteral("Finding someone…"));
    EXPECT_EQ(text->font().weight(), QFont::Medium);
    auto *note = find<ElidedLabel>("note");
    EXPECT_EQ(note->text(), "Helpers see a one-line summary, not your screen.");
    EXPECT_EQ(note->color().role, ColorRole::Tertiary);
    EXPECT_TRUE(panel->branchView()->findChild<Spinner *>()->isVisible());
    // Cancel keeps its own size, centred across the full width.
    auto *cancel = find<Button>("cancel");
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(cancel->size(), cancel->sizeHint());
    EXPECT_NEAR(cancel->geometry().center().x(), panel->branchView()->rect().center().x(), 1);
}

TEST_F(SearchingViewTest, TheServiceStatusReplacesTextAndSummary)
{
    struct Case
    {
        const char *name;
        QJsonObject fields;
        QString text;
        std::optional<QString> summary;
    };
    const QList<Case> cases{
        {"a range and a summary",
         {{"level_range", QJsonObject{{"min", 3}, {"max", 5}}},
          {"available_count", 4},
          {"summary", "Notebook kernel dies"}},
         QStringLiteral("Looking for someone Level 3–5 · 4 available"),
         "Notebook kernel dies"},
        {"an empty summary",
         {{"level_range", QJsonObject{{"min", 4}, {"max", 4}}},
          {"available_count", 1},
          {"summary", ""}},
         QStringLiteral("Looking for someone Level 4 · 1 available"),
         ""},
        {"no summary",
         {},
         QStringLiteral("Looking for someone Level 1–10 · 0 available"),
         std::nullopt},
    };
    QWidget *view = panel->branchView();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        status(c.fields);
        EXPECT_EQ(panel->branchView(), view);
        EXPECT_EQ(find<ElidedLabel>("searchText")->text(), c.text);
        auto *summary = find<ElidedLabel>("summary");
        EXPECT_EQ(summary->isVisible(), c.summary.has_value());
        if (c.summary) {
            EXPECT_EQ(summary->text(), *c.summary);
            EXPECT_GT(summary->height(), 0);
        }
    }
}

TEST_F(SearchingViewTest, CancelWorksWhileBusyAndLeavesTheSearch)
{
    // A sign-in exchange in flight sets the busy flag.
    FakeReply slow = exchangeAnswer();
    slow.delay = 500ms;
    signInThroughCallback(slow);
    ASSERT_TRUE(state->busy());
    auto *cancel = find<Button>("cancel");
    EXPECT_TRUE(cancel->isEnabled());
    cancel->click();
    EXPECT_EQ(panel->branch(), PanelView::Branch::Idle);
    ASSERT_TRUE(waitUntil(
        [&] { return service.requestsTo("POST", "/v1/requests/r-1/cancel").size() == 1; }));
}
