#include "ui/endedview.h"

#include "panelfixture.h"
#include "widgets/button.h"
#include "widgets/elidedlabel.h"
#include "widgets/segmentedpicker.h"

#include <QTest>

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

class EndedViewTest : public PanelTest
{
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        signedInPanel();
    }

    void endAs(const QString &role)
    {
        enterSession(role);
        endSession(12, 48);
        ASSERT_EQ(panel->branch(), PanelView::Branch::Ended);
    }

    void pick(const QString &segment)
    {
        auto *solved = find<SegmentedPicker>("solved");
        for (int i = 0; i < solved->count(); ++i) {
            if (solved->segmentTitle(i) == segment)
                QTest::mouseClick(solved, Qt::LeftButton, {}, solved->segmentRect(i).center());
        }
    }

    QList<QJsonObject> ratings() const
    {
        QList<QJsonObject> bodies;
        for (const FakeRequest &request : service.requestsTo("POST", "/v1/sessions/s-1/rate"))
            bodies.append(parsed(QString::fromUtf8(request.body)));
        return bodies;
    }
};

} // namespace

TEST_F(EndedViewTest, TellsWhatTheSessionCostOrEarned)
{
    struct Case
    {
        QString role;
        QString summary;
        bool asksSolved;
    };
    const QList<Case> cases{
        {"seeker", QStringLiteral("12 min · 48 credits spent"), true},
        {"helper", QStringLiteral("12 min · +48 credits earned"), false},
        {"", QStringLiteral("12 min · +48 credits earned"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.role.toStdString());
        endAs(c.role);
        EXPECT_EQ(find<ElidedLabel>("summary")->text(), c.summary);
        EXPECT_EQ(find<SegmentedPicker>("solved")->isVisible(), c.asksSolved);
        state->dismissEnded();
    }
    endAs("seeker");
    auto *solved = find<SegmentedPicker>("solved");
    EXPECT_EQ(solved->label(), "Solved?");
    EXPECT_TRUE(solved->isLabelVisible());
    EXPECT_EQ(
        (QStringList{solved->segmentTitle(0), solved->segmentTitle(1), solved->segmentTitle(2)}),
        (QStringList{"Solved", "Partly", "No"}));
    EXPECT_EQ(solved->currentValue(), "yes");
    EXPECT_EQ(find<Button>("thumbsDown")->buttonStyle(), Button::Style::Default);
    EXPECT_EQ(find<Button>("thumbsUp")->buttonStyle(), Button::Style::Prominent);
    EXPECT_EQ(find<Button>("skip")->buttonStyle(), Button::Style::Link);
}

TEST_F(EndedViewTest, ARatingCarriesSolvedOnlyFromTheSeeker)
{
    struct Case
    {
        const char *name;
        QString role;
        QString segment; // picked before rating; none when empty
        const char *thumb;
        QJsonObject body;
    };
    const QList<Case> cases{
        {"seeker, partly, up",
         "seeker",
         "Partly",
         "thumbsUp",
         {{"thumbs", "up"}, {"solved", "partly"}}},
        {"seeker, untouched, down",
         "seeker",
         {},
         "thumbsDown",
         {{"thumbs", "down"}, {"solved", "yes"}}},
        {"seeker, no, down", "seeker", "No", "thumbsDown", {{"thumbs", "down"}, {"solved", "no"}}},
        {"helper, down", "helper", {}, "thumbsDown", {{"thumbs", "down"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        endAs(c.role);
        if (!c.segment.isEmpty())
            pick(c.segment);
        find<Button>(c.thumb)->click();
        EXPECT_EQ(panel->branch(), PanelView::Branch::Idle);
        ASSERT_TRUE(waitUntil([&] { return ratings().size() == 1; }));
        EXPECT_EQ(ratings()[0], c.body);
    }
}

TEST_F(EndedViewTest, SkipNeverRates)
{
    for (const QString role : {"seeker", "helper"}) {
        SCOPED_TRACE(role.toStdString());
        endAs(role);
        auto *skip = find<Button>("skip");
        EXPECT_EQ(skip->text(), "Skip");
        skip->click();
        EXPECT_EQ(panel->branch(), PanelView::Branch::Idle);
    }
    // A rating would have gone out at once: a request made after it has had its answer.
    state->askForHelp(QStringLiteral("My notebook will not start"), "human");
    ASSERT_TRUE(waitUntil([&] { return panel->branch() == PanelView::Branch::Searching; }));
    EXPECT_TRUE(ratings().isEmpty());
}
