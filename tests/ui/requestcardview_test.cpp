#include "ui/requestcardview.h"

#include "api/clock.h"
#include "support/manualscheduler.h"
#include "widgets/button.h"
#include "widgets/elidedlabel.h"
#include "widgets/photoview.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorl;
using namespace std::chrono_literals;

namespace {

const QDateTime noon = QDateTime::fromString("2026-12-12T12:00:00.000Z", Qt::ISODateWithMs);

RequestCard card()
{
    RequestCard c;
    c.requestId = QStringLiteral("r-1");
    c.seeker.firstName = QStringLiteral("Alan");
    c.seeker.level = 2;
    c.tags = {QStringLiteral("python")};
    c.descriptionPreview = QStringLiteral("My dataframe is slow");
    c.estimatedMinutes = 10;
    c.estimatedCredits = 20;
    c.expiresAt = QStringLiteral("2026-12-12T12:00:30.000Z");
    return c;
}

const QString longText = QStringLiteral(
    "When I join the two tables on the customer id the notebook hangs for minutes and then the "
    "kernel dies, even though each table alone loads in a second and the result should only "
    "have a few thousand rows, so I think something in the merge makes copies of everything "
    "over and over again and I cannot see where it happens");

// A card view on a manual clock that stands at noon until a test moves it.
class RequestCardViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Clock::setNowFunction([this] { return now; });
        view = std::make_unique<RequestCardView>(scheduler);
        view->resize(view->sizeHint());
    }
    void TearDown() override { Clock::setNowFunction({}); }

    template<typename T> T *find(const char *name) const
    {
        T *child = view->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QString text(const char *name) const { return find<ElidedLabel>(name)->text(); }

    void show(const RequestCard &c)
    {
        view->setCard(c);
        view->resize(view->sizeHint());
    }

    QDateTime now = noon;
    test::ManualScheduler scheduler;
    std::unique_ptr<RequestCardView> view;
};

} // namespace

TEST(RequestCardCountdown, CountsWholeSecondsTowardZero)
{
    const struct
    {
        qint64 leftMs;
        const char *shown;
    } cases[] = {{12700, "12s"}, {45000, "45s"}, {1000, "1s"},  {999, "0s"},
                 {0, "0s"},      {-500, "0s"},   {-90000, "0s"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.leftMs);
        EXPECT_EQ(RequestCardView::countdown(noon.addMSecs(c.leftMs), noon), c.shown);
    }
}

TEST_F(RequestCardViewTest, ShowsWhoAsksWhatAndForHowMuch)
{
    show(card());
    EXPECT_EQ(text("title"), "Alan · Level 2");
    EXPECT_EQ(text("tags"), "python");
    EXPECT_EQ(text("countdown"), "30s");
    EXPECT_EQ(text("preview"), "“My dataframe is slow”");
    EXPECT_FALSE(find<ElidedLabel>("summary")->isVisibleTo(view.get()));
    EXPECT_EQ(text("estimate"), "~10 min · +20 credits");
    EXPECT_EQ(find<Button>("pass")->text(), "Pass");
    EXPECT_EQ(find<Button>("accept")->text(), "Accept");
    EXPECT_EQ(find<Button>("accept")->key(), Button::Key::Default);
    EXPECT_EQ(find<PhotoView>("photo")->size(), QSize(36, 36));
    EXPECT_TRUE(find<PhotoView>("photo")->url().isEmpty());
    EXPECT_EQ(view->width(), 340);
}

TEST_F(RequestCardViewTest, TheCountdownMovesWithEachTickFromTheMomentTheCardIsShown)
{
    // The view was made at noon; the card comes 17.3 seconds later, 12.7 seconds before expiry.
    now = noon.addMSecs(17300);
    show(card());
    EXPECT_EQ(text("countdown"), "12s");

    now = now.addSecs(1);
    scheduler.advance(1s);
    EXPECT_EQ(text("countdown"), "11s");

    now = noon.addSecs(40);
    scheduler.advance(1s);
    EXPECT_EQ(text("countdown"), "0s");

    // Without a card nothing ticks.
    view->setCard(std::nullopt);
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

TEST_F(RequestCardViewTest, TagsAreOneTextEvenWhenThereAreNone)
{
    RequestCard c = card();
    c.tags = {};
    show(c);
    EXPECT_EQ(text("tags"), "");
    EXPECT_TRUE(find<ElidedLabel>("tags")->isVisibleTo(view.get()));

    c.tags = {"python", "pandas", "sql", "performance"};
    show(c);
    EXPECT_EQ(text("tags"), "python · pandas · sql · performance");
}

TEST_F(RequestCardViewTest, ShowsTheSummaryOnlyWhenThereIsADistinctOne)
{
    const struct
    {
        const char *name;
        std::optional<QString> summary;
        bool shown;
    } cases[] = {
        {"none", std::nullopt, false},
        {"same as the preview", QStringLiteral("My dataframe is slow"), false},
        {"distinct", QStringLiteral("A notebook with a merge of two tables"), true},
        {"empty", QStringLiteral(""), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RequestCard withSummary = card();
        withSummary.screenshotSummary = c.summary;
        show(withSummary);
        EXPECT_EQ(find<ElidedLabel>("summary")->isVisibleTo(view.get()), c.shown);
        if (c.shown)
            EXPECT_EQ(text("summary"), *c.summary);
    }
}

TEST_F(RequestCardViewTest, CutsAPreviewAfterThreeLinesAndASummaryAfterTwo)
{
    RequestCard c = card();
    c.descriptionPreview = longText;
    c.screenshotSummary = QStringLiteral("Summary: ") + longText;
    show(c);
    auto *preview = find<ElidedLabel>("preview");
    auto *summary = find<ElidedLabel>("summary");
    EXPECT_EQ(preview->shownLines().size(), 3);
    EXPECT_TRUE(preview->isElided());
    EXPECT_EQ(summary->shownLines().size(), 2);
    EXPECT_TRUE(summary->isElided());
    // The card grew to hold them, and nothing below was pushed out.
    EXPECT_GE(view->height(), preview->geometry().bottom());
    EXPECT_LE(find<Button>("accept")->geometry().bottom(), view->height() - 14);
}

TEST_F(RequestCardViewTest, WithoutACardIsAStripOnePointHigh)
{
    EXPECT_EQ(view->sizeHint(), QSize(340, 1));
    show(card());
    EXPECT_GT(view->sizeHint().height(), 100);
    view->setCard(std::nullopt);
    EXPECT_EQ(view->sizeHint(), QSize(340, 1));
    // Nothing drawn: the strip is see-through.
    view->resize(view->sizeHint());
    QImage image(view->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(image.pixelColor(170, 0).alpha(), 0);
}

TEST_F(RequestCardViewTest, PassAndAcceptAskTheirOwnerAndReturnAccepts)
{
    QSignalSpy passed(view.get(), &RequestCardView::passClicked);
    QSignalSpy accepted(view.get(), &RequestCardView::acceptClicked);
    show(card());
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));

    QTest::mouseClick(find<Button>("pass"), Qt::LeftButton);
    EXPECT_EQ(passed.size(), 1);
    QTest::mouseClick(find<Button>("accept"), Qt::LeftButton);
    EXPECT_EQ(accepted.size(), 1);
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(accepted.size(), 2);
    EXPECT_EQ(passed.size(), 1);
}
