#include "media/sharesourceloader.h"

#include "support/benchfigure.h"
#include "support/fakescreen.h"
#include "support/logcapture.h"
#include "support/manualscheduler.h"
#include "support/printers.h"
#include "support/runtask.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

const QString problemText = QStringLiteral(
    "Quorl can't see your windows. Screen sharing needs an X11 desktop session: log in with an X11 "
    "(Xorg) session, or start Quorl under XWayland, then press Try again.");

struct Window
{
    quint32 id = 1;
    QString app = QStringLiteral("Notes");
    std::optional<QString> title = QStringLiteral("Shopping list");
    QSizeF size{800, 600};
    int layer = 0;
    qint64 pid = 100;
    QString identity = QStringLiteral("org.example.Notes");
    bool owned = true;

    ScreenWindow make() const
    {
        ScreenWindow window;
        window.id = id;
        window.title = title;
        window.frame = QRectF(QPointF(10, 20), size);
        window.layer = layer;
        if (owned)
            window.owningApplication = ScreenApplication{pid, identity, app};
        return window;
    }
};

ShareableContent contentOf(const QList<Window> &windows, const QList<ScreenDisplay> &displays = {})
{
    ShareableContent content;
    for (const Window &window : windows)
        content.windows.append(window.make());
    content.displays = displays;
    return content;
}

QStringList idsOf(const QList<ShareSource> &sources)
{
    QStringList ids;
    for (const ShareSource &source : sources)
        ids.append(source.id);
    return ids;
}

QString sourceIdOf(const CaptureContent &content)
{
    if (const auto *window = std::get_if<ScreenWindow>(&content))
        return QStringLiteral("w%1").arg(window->id);
    return QStringLiteral("d%1").arg(std::get<DisplayCaptureContent>(content).display.id);
}

const ShareSource *find(const QList<ShareSource> &sources, const QString &id)
{
    for (const ShareSource &source : sources) {
        if (source.id == id)
            return &source;
    }
    return nullptr;
}

QImage solid(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

class ShareSourceLoaderTest : public ::testing::Test
{
protected:
    // Lists once and waits until the thumbnails that follow have arrived.
    void list(const ShareableContent &content)
    {
        screen.setContent(content);
        runTask(loader->reload());
    }

    // Runs the event loop until every listing and screenshot asked for has been delivered.
    void settle()
    {
        ASSERT_TRUE(waitUntil(
            [&] { return screen.listingsInFlight() == 0 && screen.screenshotsInFlight() == 0; }));
    }

    FakeScreen screen;
    ManualScheduler scheduler;
    std::unique_ptr<ShareSourceLoader> loader
        = std::make_unique<ShareSourceLoader>(screen, scheduler);
};

TEST_F(ShareSourceLoaderTest, LeavesOutWhatCannotOrMustNotBeShared)
{
    const struct
    {
        const char *what;
        Window window;
        bool listed;
    } cases[] = {
        {"an ordinary window", {}, true},
        {"exactly 200 × 120", {.size = {200, 120}}, true},
        {"199.5 wide", {.size = {199.5, 600}}, false},
        {"119.9 high", {.size = {800, 119.9}}, false},
        {"above other windows", {.layer = 1}, false},
        {"below other windows", {.layer = -1}, false},
        {"an empty title", {.title = QString()}, false},
        {"no title", {.title = std::nullopt}, false},
        {"no owning application", {.owned = false}, false},
        {"one of ours", {.pid = QCoreApplication::applicationPid()}, false},
        {"ours by class only", {.identity = QStringLiteral("quorl")}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        list(contentOf({c.window}));
        EXPECT_EQ(loader->sources().size(), c.listed ? 1 : 0);
    }
}

TEST_F(ShareSourceLoaderTest, BuildsWindowAndDisplaySources)
{
    QImage icon = solid({32, 32}, Qt::blue);
    screen.setApplicationIcon(100, icon);
    list(contentOf(
        {{.id = 4711,
          .app = QStringLiteral("Terminal"),
          .title = QStringLiteral("zsh — claude"),
          .pid = 100,
          .identity = QStringLiteral("org.gnome.Terminal")},
         {.id = 12, .app = QStringLiteral("Terminal"), .title = QStringLiteral("htop"), .pid = 100},
         {.id = 13, .app = QStringLiteral("Gone"), .title = QStringLiteral("x"), .pid = 300}},
        {{1, 1512, 982, {0, 0}}, {2, 1920, 1080, {1512, 0}}}));

    const QList<ShareSource> &sources = loader->sources();
    EXPECT_EQ(idsOf(sources), (QStringList{"w4711", "d1", "d2", "w13", "w12"}));

    const ShareSource &agent = sources.at(0);
    EXPECT_EQ(agent.appName, QStringLiteral("Terminal"));
    EXPECT_EQ(agent.title, QStringLiteral("zsh — claude"));
    EXPECT_EQ(agent.aiLabel, QStringLiteral("Claude Code"));
    ASSERT_TRUE(agent.icon.has_value());
    EXPECT_EQ(std::get<QImage>(*agent.icon), icon);
    EXPECT_EQ(std::get<ScreenWindow>(agent.kind).id, 4711u);

    const ShareSource &first = sources.at(1);
    EXPECT_EQ(first.appName, QStringLiteral("Display 1"));
    EXPECT_EQ(first.title, QStringLiteral("1512 × 982"));
    EXPECT_EQ(first.icon, ShareSource::Icon(ShareSource::Symbol{QStringLiteral("display")}));
    EXPECT_FALSE(first.aiLabel.has_value());
    EXPECT_EQ(std::get<ScreenDisplay>(first.kind).width, 1512);
    EXPECT_EQ(sources.at(2).appName, QStringLiteral("Display 2"));
    EXPECT_EQ(sources.at(2).title, QStringLiteral("1920 × 1080"));

    EXPECT_FALSE(find(sources, "w13")->icon.has_value()) << "an application without an icon";
    // One icon lookup per process, however many windows it has.
    EXPECT_EQ(screen.calls().count(QStringLiteral("applicationIcon 100")), 1);
}

TEST_F(ShareSourceLoaderTest, SortsAIWindowsFirstThenByNameAndTitle)
{
    const QString ai = QStringLiteral("com.openai.chat");
    const ScreenDisplay display{1, 1440, 900, {}};
    const struct
    {
        const char *what;
        QList<Window> windows;
        QList<ScreenDisplay> displays;
        QStringList expected; // "appName/title"
    } cases[] = {
        {"an AI window before any other",
         {{.id = 1, .app = "Arc", .title = "Start"},
          {.id = 2, .app = "Zed Notes", .title = "Plan", .identity = ai}},
         {},
         {"Zed Notes/Plan", "Arc/Start"}},
        {"displays among the names, case ignored",
         {{.id = 1, .app = "Finder", .title = "Home"}, {.id = 2, .app = "arc", .title = "Start"}},
         {display},
         {"arc/Start", "Display 1/1440 × 900", "Finder/Home"}},
        {"AI windows sorted among themselves",
         {{.id = 1, .app = "Zed", .title = "b", .identity = ai},
          {.id = 2, .app = "Alpha", .title = "a", .identity = ai}},
         {},
         {"Alpha/a", "Zed/b"}},
        {"same name: by title, case ignored",
         {{.id = 1, .app = "Notes", .title = "beta"}, {.id = 2, .app = "Notes", .title = "Alpha"}},
         {},
         {"Notes/Alpha", "Notes/beta"}},
        {"names differing in case only: by title",
         {{.id = 1, .app = "Arc", .title = "b"}, {.id = 2, .app = "arc", .title = "a"}},
         {},
         {"arc/a", "Arc/b"}},
        {"the same, listed the other way round",
         {{.id = 2, .app = "arc", .title = "a"}, {.id = 1, .app = "Arc", .title = "b"}},
         {},
         {"arc/a", "Arc/b"}},
        {"nothing separates them: listing order",
         {{.id = 1, .app = "Arc", .title = "Tab"}, {.id = 2, .app = "arc", .title = "tab"}},
         {},
         {"Arc/Tab", "arc/tab"}},
        {"nothing separates them, other order",
         {{.id = 2, .app = "arc", .title = "tab"}, {.id = 1, .app = "Arc", .title = "Tab"}},
         {},
         {"arc/tab", "Arc/Tab"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        list(contentOf(c.windows, c.displays));
        QStringList order;
        for (const ShareSource &source : loader->sources())
            order.append(source.appName + u'/' + source.title);
        EXPECT_EQ(order, c.expected);
    }
}

TEST_F(ShareSourceLoaderTest, KeepsThumbnailsByIdAcrossListings)
{
    list(contentOf({{.id = 1, .app = "A"}, {.id = 2, .app = "B"}}));
    const std::optional<QImage> first = find(loader->sources(), "w1")->thumbnail;
    ASSERT_TRUE(first.has_value());

    // The new listing is published before its screenshots arrive: the cards keep their pictures.
    screen.setScreenshotsHeld(true);
    screen.setContent(
        contentOf({{.id = 3, .app = "0 New"}, {.id = 1, .app = "A", .title = "Renamed"}}));
    QCoro::Task<> reloading = loader->reload();
    ASSERT_TRUE(waitUntil([&] { return idsOf(loader->sources()) == QStringList{"w3", "w1"}; }));
    EXPECT_EQ(find(loader->sources(), "w1")->thumbnail, first);
    EXPECT_EQ(find(loader->sources(), "w1")->title, QStringLiteral("Renamed"));
    EXPECT_FALSE(find(loader->sources(), "w3")->thumbnail.has_value());

    // A failed screenshot keeps the previous picture; a delivered one replaces it.
    const QList<FakeScreen::ScreenshotCall> pending = screen.pendingScreenshots();
    ASSERT_EQ(pending.size(), 2);
    const QImage fresh = solid(pending.at(0).size, Qt::green);
    screen.completeScreenshot(pending.at(0).serial, fresh);
    screen.failScreenshot(pending.at(1).serial, QStringLiteral("window gone"));
    runTask(std::move(reloading));
    EXPECT_EQ(find(loader->sources(), "w3")->thumbnail, fresh);
    EXPECT_EQ(find(loader->sources(), "w1")->thumbnail, first);
}

TEST_F(ShareSourceLoaderTest, AsksForScreenshotsOfTheSourceAtTheThumbnailSize)
{
    list(contentOf({{.id = 7, .size = {260, 130}}}, {{2, 1512, 982, {}}}));
    QStringList calls;
    for (const QString &call : screen.calls()) {
        if (call.startsWith(QStringLiteral("screenshot")))
            calls.append(call);
    }
    EXPECT_EQ(calls, (QStringList{"screenshot display 2 320x207", "screenshot window 7 260x130"}));
    const auto &window = std::get<ScreenWindow>(screen.screenshotCalls().at(1).content);
    EXPECT_EQ(window, (Window{.id = 7, .size = {260, 130}}.make()));
}

TEST_F(ShareSourceLoaderTest, ShowsLoadingOnAnEmptyListUntilTheFirstThumbnailsArrived)
{
    QList<bool> loading;
    QObject::connect(loader.get(), &ShareSourceLoader::loadingChanged,
                     [&](bool value) { loading.append(value); });
    screen.setScreenshotsHeld(true);
    screen.setContent(contentOf({{.id = 1}, {.id = 2}}));
    QCoro::Task<> reloading = loader->reload();
    EXPECT_EQ(loading, QList<bool>{true});
    ASSERT_TRUE(waitUntil([&] { return screen.pendingScreenshots().size() == 2; }));
    EXPECT_EQ(loader->sources().size(), 2);
    EXPECT_TRUE(loader->loading());

    screen.completeScreenshot(screen.pendingScreenshots().at(0).serial);
    ASSERT_TRUE(waitUntil([&] { return screen.screenshotsInFlight() == 1; }));
    EXPECT_TRUE(loader->loading()) << "one screenshot is still out";
    screen.failScreenshot(screen.pendingScreenshots().at(0).serial, QStringLiteral("gone"));
    runTask(std::move(reloading));
    EXPECT_FALSE(loader->loading());
    EXPECT_EQ(loading, (QList<bool>{true, false}));

    // Over a list already shown, no progress state; every assignment still notifies.
    loading.clear();
    screen.setScreenshotsHeld(false);
    runTask(loader->reload());
    EXPECT_EQ(loading, (QList<bool>{false, false}));
}

TEST_F(ShareSourceLoaderTest, AFailedListingKeepsTheListAndTellsTheMember)
{
    LogCapture log;
    list(contentOf({{.id = 1}, {.id = 2, .identity = "com.openai.chat"}, {.id = 3}}));
    screen.setListingError(QStringLiteral("cannot open display :0"));
    runTask(loader->reload());
    EXPECT_EQ(idsOf(loader->sources()), (QStringList{"w2", "w1", "w3"}));
    EXPECT_EQ(loader->permissionProblem(), problemText);
    EXPECT_FALSE(loader->loading());
    EXPECT_EQ(screen.permissionRequestCount(), 0) << "the permission is there";

    QStringList media;
    for (const auto &line : log.lines()) {
        if (line.category == QStringLiteral("com.quorl.app.media"))
            media.append(line.text);
    }
    EXPECT_EQ(media,
              (QStringList{"picker: 3 sources, 1 AI", "picker failed: cannot open display :0"}));

    // The next listing clears the text as it starts, before its answer.
    screen.setListingError(std::nullopt);
    screen.setListingsHeld(true);
    QCoro::Task<> reloading = loader->reload();
    EXPECT_EQ(loader->permissionProblem(), std::nullopt);
    screen.releaseListings();
    runTask(std::move(reloading));
    EXPECT_EQ(loader->permissionProblem(), std::nullopt);
}

TEST_F(ShareSourceLoaderTest, AsksForThePermissionOnlyWhenItIsMissing)
{
    screen.setRecordingPermission(false);
    screen.setListingError(QStringLiteral("denied"));
    QList<bool> loading;
    QObject::connect(loader.get(), &ShareSourceLoader::loadingChanged,
                     [&](bool value) { loading.append(value); });
    runTask(loader->reload());
    EXPECT_EQ(screen.permissionRequestCount(), 1);
    EXPECT_TRUE(loader->sources().isEmpty());
    EXPECT_EQ(loader->permissionProblem(), problemText);
    EXPECT_EQ(loading, (QList<bool>{true, false}));
}

TEST_F(ShareSourceLoaderTest, RunsOneThumbnailTimerWhileStarted)
{
    screen.setContent(contentOf({{.id = 1}, {.id = 2}}));
    loader->start();
    loader->start();
    EXPECT_EQ(scheduler.pendingCount(), 1);
    settle();
    EXPECT_EQ(screen.listingCount(), 2);
    const auto afterListing = screen.screenshotCalls().size();
    EXPECT_EQ(afterListing, 4);

    scheduler.advance(2999ms);
    settle();
    EXPECT_EQ(screen.screenshotCalls().size(), afterListing) << "no tick before three seconds";
    scheduler.advance(1ms);
    settle();
    EXPECT_EQ(screen.screenshotCalls().size(), afterListing + 2);
    scheduler.advance(3s);
    settle();
    EXPECT_EQ(screen.screenshotCalls().size(), afterListing + 4);
    EXPECT_EQ(screen.listingCount(), 2) << "ticks refresh thumbnails, they do not list";

    loader->stop();
    EXPECT_EQ(scheduler.pendingCount(), 0);
    scheduler.advance(30s);
    settle();
    EXPECT_EQ(screen.screenshotCalls().size(), afterListing + 4);

    // Reopened: one timer again, and the last listing is shown meanwhile.
    screen.setListingsHeld(true);
    loader->start();
    EXPECT_EQ(scheduler.pendingCount(), 1);
    EXPECT_EQ(loader->sources().size(), 2);
    EXPECT_FALSE(loader->loading());
    screen.releaseListings();
    settle();
}

TEST_F(ShareSourceLoaderTest, KeepsAtMostSixScreenshotsInFlightAndAppliesEveryResult)
{
    QList<Window> windows;
    for (quint32 id = 1; id <= 12; ++id)
        windows.append({.id = id, .app = QStringLiteral("App %1").arg(id, 2, 10, QChar(u'0'))});
    screen.setContent(contentOf(windows, {{1, 1920, 1080, {}}, {2, 1280, 1024, {}}}));
    screen.setScreenshotsHeld(true);
    QCoro::Task<> reloading = loader->reload();
    ASSERT_TRUE(waitUntil([&] { return screen.pendingScreenshots().size() == 6; }));

    // Answer out of order: always one from the middle of those still waiting.
    QHash<QString, QImage> expected;
    const QString failing = QStringLiteral("w5");
    int answered = 0;
    while (!screen.pendingScreenshots().isEmpty()) {
        const QList<FakeScreen::ScreenshotCall> pending = screen.pendingScreenshots();
        const FakeScreen::ScreenshotCall call = pending.at(pending.size() / 2);
        const QString id = sourceIdOf(call.content);
        if (id == failing) {
            screen.failScreenshot(call.serial, QStringLiteral("gone"));
        } else {
            expected.insert(id, solid(call.size, QColor::fromHsv(answered * 20, 200, 200)));
            screen.completeScreenshot(call.serial, expected.value(id));
        }
        ++answered;
        // Delivered, applied, and the next one (if any) asked for.
        ASSERT_TRUE(waitUntil([&] {
            const auto delivered = screen.screenshotCalls().size() - screen.screenshotsInFlight();
            return delivered == answered
                && screen.screenshotsInFlight() == std::min(6, 14 - answered);
        }));
    }
    runTask(std::move(reloading));

    EXPECT_EQ(screen.screenshotCalls().size(), 14);
    EXPECT_EQ(screen.maxScreenshotsInFlight(), 6);
    EXPECT_EQ(expected.size(), 13);
    for (const ShareSource &source : loader->sources()) {
        SCOPED_TRACE(source.id.toStdString());
        if (source.id == failing)
            EXPECT_FALSE(source.thumbnail.has_value());
        else
            EXPECT_EQ(source.thumbnail, expected.value(source.id));
    }
}

TEST_F(ShareSourceLoaderTest, DropsTheScreenshotOfASourceThatLeftTheList)
{
    list(contentOf({{.id = 1, .app = "A"}, {.id = 2, .app = "B"}}));
    const std::optional<QImage> before = find(loader->sources(), "w1")->thumbnail;

    screen.setScreenshotsHeld(true);
    QCoro::Task<> first = loader->reload();
    ASSERT_TRUE(waitUntil([&] { return screen.pendingScreenshots().size() == 2; }));
    const QList<FakeScreen::ScreenshotCall> late = screen.pendingScreenshots();

    // "Try again" during the refresh: window 2 has closed meanwhile.
    screen.setContent(contentOf({{.id = 1, .app = "A"}}));
    QCoro::Task<> second = loader->reload();
    ASSERT_TRUE(waitUntil([&] { return loader->sources().size() == 1; }));

    for (const auto &call : late)
        screen.completeScreenshot(call.serial, solid(call.size, Qt::magenta));
    runTask(std::move(first));
    EXPECT_EQ(idsOf(loader->sources()), QStringList{"w1"});
    EXPECT_EQ(find(loader->sources(), "w1")->thumbnail, solid(late.at(0).size, Qt::magenta))
        << "a late picture still lands on its own source, looked up by id";
    EXPECT_NE(find(loader->sources(), "w1")->thumbnail, before);

    for (const auto &call : screen.pendingScreenshots())
        screen.completeScreenshot(call.serial);
    runTask(std::move(second));
    EXPECT_EQ(idsOf(loader->sources()), QStringList{"w1"});
}

TEST_F(ShareSourceLoaderTest, AnswersArrivingAfterTheLoaderIsGoneAreIgnored)
{
    screen.setContent(contentOf({{.id = 1}}));
    screen.setListingsHeld(true);
    loader->start();
    loader.reset();
    screen.releaseListings();
    settle();
    EXPECT_EQ(scheduler.pendingCount(), 0);

    loader = std::make_unique<ShareSourceLoader>(screen, scheduler);
    screen.setListingsHeld(false);
    screen.setScreenshotsHeld(true);
    loader->start();
    ASSERT_TRUE(waitUntil([&] { return screen.pendingScreenshots().size() == 1; }));
    loader.reset();
    screen.completeScreenshot(screen.pendingScreenshots().at(0).serial);
    settle();
}

TEST(ShareSourceLoaderThumbnail, ScalesToAtMost320WideAndAtLeast16)
{
    const struct
    {
        QSizeF source;
        QSize thumbnail;
    } cases[] = {
        {{1440, 900}, {320, 200}}, {{1512, 982}, {320, 207}},    {{260, 130}, {260, 130}},
        {{1, 0.5}, {16, 16}},      {{0, 0}, {16, 16}},           {{3200, 100}, {320, 16}},
        {{320, 10}, {320, 16}},    {{200.9, 120.9}, {200, 120}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.source.width() << " x " << c.source.height());
        EXPECT_EQ(ShareSourceLoader::thumbnailSize(c.source), c.thumbnail);
    }
}

// Not a check: numbers for tuning, printed when QUORL_MEASURE is set. Main-thread time is the time
// the loader's code ran each time an answer of the screen layer resumed it.
TEST_F(ShareSourceLoaderTest, MeasuresListingAndRefreshOnTheMainThread)
{
    if (qEnvironmentVariableIsEmpty("QUORL_MEASURE"))
        GTEST_SKIP() << "set QUORL_MEASURE=1 to measure";
    const auto micro = [](qint64 ns) { return double(ns) / 1000.0; };

    // Reference: a bare coroutine awaiting the double's screenshot, 14 times.
    const auto bare = [](FakeScreen &screen) -> QCoro::Task<> {
        for (int i = 0; i < 14; ++i)
            co_await screen.screenshot(ScreenWindow{}, {320, 200});
    };
    screen.resetResumeTimes();
    runTask(bare(screen));
    const FakeScreen::ResumeTimes reference = screen.resumeTimes();

    QList<Window> fifty;
    for (quint32 id = 1; id <= 50; ++id) {
        fifty.append({.id = id,
                      .app = QStringLiteral("Application %1").arg(id % 17),
                      .title = QStringLiteral("Document %1 — editing").arg(id),
                      .pid = 1000 + id % 17,
                      .identity = id % 5 == 0 ? QStringLiteral("Cursor") : QStringLiteral("app")});
    }
    for (qint64 pid = 1000; pid < 1017; ++pid)
        screen.setApplicationIcon(pid, solid({32, 32}, Qt::darkCyan));
    screen.setContent(contentOf(fifty, {{1, 1920, 1080, {}}}));

    // The listing's own resumption: filter, labels, icons, sort, publish, first six screenshots.
    const auto listing = [&] {
        screen.setScreenshotsHeld(true);
        screen.resetResumeTimes();
        QCoro::Task<> reloading = loader->reload();
        waitUntil([&] { return screen.pendingScreenshots().size() == 6; });
        const FakeScreen::ResumeTimes times = screen.resumeTimes();
        screen.setScreenshotsHeld(false);
        for (const auto &call : screen.pendingScreenshots())
            screen.completeScreenshot(call.serial);
        runTask(std::move(reloading));
        return times;
    };
    const FakeScreen::ResumeTimes cold = listing();
    const FakeScreen::ResumeTimes warm = listing();

    screen.setContent(contentOf(fifty.mid(0, 12), {{1, 1920, 1080, {}}, {2, 2560, 1440, {}}}));
    loader->start();
    settle();
    const auto refresh = [&] {
        screen.resetResumeTimes();
        QElapsedTimer tick;
        tick.start();
        scheduler.advance(3s);
        const qint64 tickNs = tick.nsecsElapsed();
        settle();
        return std::pair{tickNs, screen.resumeTimes()};
    };
    const auto [firstTickNs, firstRefresh] = refresh();
    const auto [tickNs, again] = refresh();

    const QString us = QStringLiteral("us");
    const QString bareLongest = QStringLiteral("a bare await of the double's screenshot, longest");
    const double referenceLongest = micro(reference.longestNs);
    printFigure(u"share sources: listing of 50 windows + 1 display on the main thread, first"_qs,
                micro(cold.longestNs), us, bareLongest, referenceLongest);
    printFigure(u"share sources: listing of 50 windows + 1 display on the main thread, again"_qs,
                micro(warm.longestNs), us, bareLongest, referenceLongest);
    printFigure(u"share sources: thumbnail refresh of 14 sources, first tick"_qs,
                micro(firstTickNs), us, bareLongest, referenceLongest);
    printFigure(u"share sources: thumbnail refresh of 14 sources, first, longest result"_qs,
                micro(firstRefresh.longestNs), us, bareLongest, referenceLongest);
    printFigure(u"share sources: thumbnail refresh of 14 sources, again, tick"_qs, micro(tickNs),
                us, bareLongest, referenceLongest);
    printFigure(QStringLiteral("share sources: thumbnail refresh of 14 sources, again, %1 results "
                               "applied")
                    .arg(again.count),
                micro(again.totalNs), us, u"a bare await of the double's screenshot, 14 times"_qs,
                micro(reference.totalNs));
    printFigure(u"share sources: thumbnail refresh of 14 sources, again, longest result"_qs,
                micro(again.longestNs), us, bareLongest, referenceLongest);
}

} // namespace
