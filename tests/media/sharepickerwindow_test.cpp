#include "media/sharepickerwindow.h"

#include "media/sharepickerview.h"
#include "media/sharesourceloader.h"
#include "media/sharesourcemodel.h"
#include "sharepickercontent.h"
#include "support/benchfigure.h"
#include "support/fakescreen.h"
#include "support/manualscheduler.h"
#include "support/printers.h"
#include "support/runtask.h"
#include "widgets/button.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

using Tab = SharePickerView::Tab;

class SharePickerWindowTest : public ::testing::Test
{
protected:
    SharePickerWindowTest() { screen.setContent(mixedContent()); }

    // Opens the picker as its owner does and waits for the active window, the list and a new
    // thumbnail of each of its sources.
    void open()
    {
        const qsizetype screenshots = screen.screenshotCalls().size();
        window->open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ASSERT_TRUE(waitUntil([&] {
            return screen.listingsInFlight() == 0 && !loader().sources().isEmpty()
                && screen.screenshotCalls().size() >= screenshots + loader().sources().size()
                && screen.screenshotsInFlight() == 0;
        }));
    }

    ShareSourceLoader &loader() { return window->loader(); }
    bool timerRuns() const { return scheduler.pendingCount() > 0; }

    template<typename T> T *child(const QString &name)
    {
        T *found = window->findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    QPoint cardCentre(int row)
    {
        auto *grid = child<QListView>(QStringLiteral("grid"));
        return grid->viewport()->mapTo(window.get(),
                                       grid->visualRect(grid->model()->index(row, 0)).center());
    }

    FakeScreen screen;
    ManualScheduler scheduler;
    QStringList events;
    std::unique_ptr<SharePickerWindow> window = std::make_unique<SharePickerWindow>(
        std::make_unique<ShareSourceLoader>(screen, scheduler), [this](const ShareSource &source) {
            // What the owner sees when its callback runs.
            events.append(QStringLiteral("picked %1, %2, %3")
                              .arg(source.id, timerRuns() ? "listing" : "stopped",
                                   window->isVisible() ? "shown" : "hidden"));
        });
};

TEST_F(SharePickerWindowTest, IsCreatedHiddenAboveOrdinaryWindowsWithoutAMinimiseButton)
{
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(screen.listingCount(), 0) << "the owner starts the list";
    EXPECT_FALSE(timerRuns());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Share your screen"));
    EXPECT_EQ(window->size(), QSize(760, 560));
    EXPECT_EQ(window->minimumSize(), QSize(560, 400));
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Window));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose)) << "closing it never ends the program";
    EXPECT_EQ(window->geometry().center(), window->screen()->availableGeometry().center());
}

TEST_F(SharePickerWindowTest, RefusesSizesBelowTheMinimum)
{
    const struct
    {
        QSize asked;
        QSize got;
    } cases[] = {
        {{400, 300}, {560, 400}},
        {{559, 600}, {560, 600}},
        {{900, 399}, {900, 400}},
        {{560, 400}, {560, 400}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.asked.width() << "x" << c.asked.height());
        window->resize(c.asked);
        EXPECT_EQ(window->size(), c.got);
    }
}

TEST_F(SharePickerWindowTest, APickCallsTheOwnerFirstThenStopsAndHides)
{
    const struct
    {
        const char *what;
        std::function<void()> pick;
        QString picked;
    } cases[] = {
        {"the Share button",
         [this] { QTest::mouseClick(child<Button>(QStringLiteral("share")), Qt::LeftButton); },
         "w2"},
        {"Return", [this] { QTest::keyClick(window.get(), Qt::Key_Return); }, "w2"},
        {"a double click on a card",
         [this] { QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, cardCentre(1)); },
         "w5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        open();
        ASSERT_EQ(window->view().selected()->id, QStringLiteral("w2"));
        c.pick();
        EXPECT_EQ(events, QStringList{"picked " + c.picked + ", listing, shown"});
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(timerRuns());
    }
}

TEST_F(SharePickerWindowTest, CancellingStopsAndHidesWithoutDestroying)
{
    const struct
    {
        const char *what;
        std::function<void()> cancel;
    } cases[] = {
        {"Cancel",
         [this] { QTest::mouseClick(child<Button>(QStringLiteral("cancel")), Qt::LeftButton); }},
        {"Escape", [this] { QTest::keyClick(window.get(), Qt::Key_Escape); }},
        {"the close button", [this] { window->windowHandle()->close(); }},
        {"the owner", [this] { window->dismiss(); }},
    };
    const QPointer<QWidget> alive(window.get());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open();
        ASSERT_TRUE(timerRuns());
        c.cancel();
        QCoreApplication::processEvents();
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(timerRuns());
        EXPECT_TRUE(alive);
        // No thumbnails are taken while it is closed.
        const qsizetype screenshots = screen.screenshotCalls().size();
        scheduler.advance(10s);
        QCoreApplication::processEvents();
        EXPECT_EQ(screen.screenshotCalls().size(), screenshots);
    }
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(SharePickerWindowTest, ReopensWithItsTabSearchAndSelection)
{
    open();
    SharePickerView &view = window->view();
    view.setTab(Tab::Windows);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, cardCentre(3)); // w4
    QTest::keyClicks(child<QLineEdit>(QStringLiteral("search")), QStringLiteral("o"));
    ASSERT_EQ(view.selected()->id, QStringLiteral("w4"));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_FALSE(window->isVisible());

    // The next listing comes back with the same windows under other titles.
    ShareableContent renamed = mixedContent();
    renamed.windows[0].title = QStringLiteral("Groceries");
    screen.setContent(renamed);
    open();
    EXPECT_EQ(view.tab(), Tab::Windows);
    EXPECT_EQ(view.query(), QStringLiteral("o"));
    EXPECT_EQ(child<QLineEdit>(QStringLiteral("search"))->text(), QStringLiteral("o"));
    EXPECT_EQ(view.selected()->id, QStringLiteral("w4"));
    EXPECT_EQ(scheduler.pendingCount(), 1);

    // Opening again while open still runs one timer.
    window->open();
    EXPECT_EQ(scheduler.pendingCount(), 1);
}

TEST_F(SharePickerWindowTest, TheSessionMediaFactoryMakesAWindowOverTheScreensSources)
{
    QStringList picked;
    const std::unique_ptr<SharePicker> picker = SharePickerWindow::factory(screen)(
        [&picked](const ShareSource &source) { picked.append(source.id); });
    auto *made = dynamic_cast<SharePickerWindow *>(picker.get());
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(made->isVisible());

    picker->open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(made));
    ASSERT_TRUE(
        waitUntil([&] { return made->view().content() == SharePickerView::Content::Grid; }));
    auto *grid = made->findChild<QListView *>(QStringLiteral("grid"));
    ASSERT_NE(grid, nullptr);
    const QPoint card
        = grid->viewport()->mapTo(made, grid->visualRect(grid->model()->index(0, 0)).center());
    QTest::mouseDClick(made->windowHandle(), Qt::LeftButton, {}, card);
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked.first(), made->view().filtered().first().id);
    EXPECT_FALSE(made->isVisible());

    picker->open();
    picker->dismiss();
    EXPECT_FALSE(made->isVisible());
}

// Not a check: numbers for tuning, printed when QUORL_MEASURE is set. Each figure stands beside a
// reference taken in the same run: a bare window of the same size with a line edit.
TEST_F(SharePickerWindowTest, MeasuresShowingFilteringAndRefreshing)
{
    if (qEnvironmentVariableIsEmpty("QUORL_MEASURE"))
        GTEST_SKIP() << "set QUORL_MEASURE=1 to measure";
    const auto ms = [](qint64 ns) { return double(ns) / 1e6; };

    // 200 windows of 1200 × 800 points (thumbnails 320 × 213), every tenth of an AI tool.
    ShareableContent content;
    for (quint32 id = 1; id <= 200; ++id) {
        content.windows.append(pickerWindow(id, QStringLiteral("Application %1").arg(id % 23),
                                            QStringLiteral("Document %1 — editing").arg(id),
                                            id % 10 == 0 ? QStringLiteral("com.openai.chat")
                                                         : QStringLiteral("org.example.app")));
        content.windows.last().frame = QRectF(0, 0, 1200, 800);
    }
    screen.setContent(content);

    QWidget reference;
    reference.resize(760, 560);
    auto *line = new QLineEdit(&reference);
    new QVBoxLayout(&reference);
    reference.layout()->addWidget(line);
    // Showing: until the window's first picture is painted.
    QElapsedTimer clock;
    const auto timeShowing = [&](const std::function<void()> &show, QWidget *shown) {
        clock.restart();
        show();
        QCoreApplication::processEvents();
        shown->repaint();
        return clock.nsecsElapsed();
    };
    const qint64 referenceShowNs = timeShowing([&] { reference.show(); }, &reference);
    reference.activateWindow();
    QTest::qWaitForWindowActive(&reference);
    const QString typed = QStringLiteral("document 1");
    const auto typeAndErase = [&](QWidget *field, QWidget *shown) {
        qint64 total = 0;
        qint64 longest = 0;
        int count = 0;
        const auto key = [&](auto press) {
            clock.restart();
            press();
            shown->repaint();
            const qint64 elapsed = clock.nsecsElapsed();
            total += elapsed;
            longest = std::max(longest, elapsed);
            ++count;
        };
        for (const QChar c : typed)
            key([&] { QTest::keyClick(field, c.toLatin1()); });
        for (qsizetype i = 0; i < typed.size(); ++i)
            key([&] { QTest::keyClick(field, Qt::Key_Backspace); });
        return std::pair{total / count, longest};
    };
    const auto [referenceKeyNs, referenceKeyLongestNs] = typeAndErase(line, &reference);
    clock.restart();
    reference.repaint();
    const qint64 referencePaintNs = clock.nsecsElapsed();
    reference.hide();

    // The first opening shows the progress state; the second the grid over the kept list.
    const qint64 firstShowNs = timeShowing([&] { window->open(); }, window.get());
    ASSERT_TRUE(waitUntil([&] { return !loader().loading(); }));
    clock.restart();
    window->repaint();
    const qint64 gridPaintNs = clock.nsecsElapsed();
    window->dismiss();
    const qsizetype screenshots = screen.screenshotCalls().size();
    const qint64 secondShowNs = timeShowing([&] { window->open(); }, window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(waitUntil([&] {
        return screen.screenshotCalls().size() == screenshots + 200
            && screen.screenshotsInFlight() == 0;
    }));

    window->view().setTab(Tab::Windows);
    auto *search = child<QLineEdit>(QStringLiteral("search"));
    const auto [keyNs, keyLongestNs] = typeAndErase(search, window.get());

    // One thumbnail refresh of all 200 sources: the main thread's share is the time each arriving
    // screenshot holds it, the view's update included, and the repaint that follows.
    const auto refresh = [&] {
        screen.resetResumeTimes();
        scheduler.advance(3s);
        waitUntil([&] { return screen.screenshotsInFlight() == 0; });
        const FakeScreen::ResumeTimes times = screen.resumeTimes();
        clock.restart();
        window->repaint();
        return std::pair{times, clock.nsecsElapsed()};
    };
    const auto [withView, repaintNs] = refresh();
    window->hide();
    FakeScreen bareScreen;
    bareScreen.setContent(content);
    ShareSourceLoader bare(bareScreen, scheduler);
    runTask(bare.reload());
    bareScreen.resetResumeTimes();
    runTask(bare.reload());
    const FakeScreen::ResumeTimes alone = bareScreen.resumeTimes();

    const QString unit = QStringLiteral("ms");
    const auto each = [&](const FakeScreen::ResumeTimes &times) {
        EXPECT_GT(times.count, 0) << "no screenshot came back";
        return ms(times.totalNs) / times.count;
    };
    printFigure(u"share picker, 200 sources: first show (progress state)"_qs, ms(firstShowNs), unit,
                u"showing a bare window with a line edit"_qs, ms(referenceShowNs));
    printFigure(u"share picker, 200 sources: painting the grid"_qs, ms(gridPaintNs), unit,
                u"painting a bare window with a line edit"_qs, ms(referencePaintNs));
    printFigure(u"share picker, 200 sources: show again over the kept list"_qs, ms(secondShowNs),
                unit, u"showing a bare window with a line edit"_qs, ms(referenceShowNs));
    printFigure(u"share picker, 200 sources: keystroke, re-filter and repaint, average"_qs,
                ms(keyNs), unit, u"keystroke and repaint in a bare line edit, average"_qs,
                ms(referenceKeyNs));
    printFigure(u"share picker, 200 sources: keystroke, re-filter and repaint, longest"_qs,
                ms(keyLongestNs), unit, u"keystroke and repaint in a bare line edit, longest"_qs,
                ms(referenceKeyLongestNs));
    printFigure(QStringLiteral("share picker, 200 sources: thumbnail refresh on the main thread, "
                               "%1 results")
                    .arg(withView.count),
                ms(withView.totalNs), unit,
                QStringLiteral("the list alone without a picker, %1 results").arg(alone.count),
                ms(alone.totalNs));
    printFigure(u"share picker, 200 sources: thumbnail refresh, each result"_qs, each(withView),
                unit, u"the list alone without a picker, each result"_qs, each(alone));
    printFigure(u"share picker, 200 sources: thumbnail refresh, longest result"_qs,
                ms(withView.longestNs), unit, u"the list alone without a picker, longest result"_qs,
                ms(alone.longestNs));
    printFigure(u"share picker, 200 sources: repaint after the refresh"_qs, ms(repaintNs), unit,
                u"painting a bare window with a line edit"_qs, ms(referencePaintNs));
}

} // namespace
