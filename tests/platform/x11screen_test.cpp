/*
 * Runs X11Screen against a live X server and window manager. TestWindow starts helper windows from
 * command-line options, and the tests check what the ShareableContent listing reports about them:
 * order, titles, frames, layers, owning applications, desktop-entry names and icons, screenshots,
 * and failures. The window manager settles windows asynchronously, so most tests poll with
 * listUntil until the windows they made appear in the expected state. The fixture's screen uses
 * scale 1.0, and the tests expect a single 1920 × 1080 display at the origin.
 */
#include "platform/screen/x11screen.h"

#include "support/printers.h"
#include "support/runtask.h"
#include "support/testwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QWidget>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;

namespace {

// Returns a copy of the first window with the id, or nullopt, so callers can test presence and
// read fields in one step.
std::optional<ScreenWindow> find(const ShareableContent &content, quint32 id)
{
    for (const ScreenWindow &window : content.windows) {
        if (window.id == id)
            return window;
    }
    return std::nullopt;
}

// Gives -1 for an absent id, which the stacking-order checks compare against.
qsizetype indexOf(const ShareableContent &content, quint32 id)
{
    for (qsizetype i = 0; i < content.windows.size(); ++i) {
        if (content.windows[i].id == id)
            return i;
    }
    return -1;
}

// Whether two colours are alike within what scaling blends in.
bool near(QRgb a, QRgb b, int tolerance = 8)
{
    // Compares only the red, green and blue channels, each within the tolerance; alpha is ignored.
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

class X11ScreenTest : public ::testing::Test
{
protected:
    ShareableContent list() { return runTask(screen.shareableContent()); }

    // Lists until the condition holds of the listing (the window manager works asynchronously).
    template<typename Condition> ShareableContent listUntil(Condition condition)
    {
        ShareableContent content;
        // content is captured by reference, so the listing returned is the last one taken, the one
        // the condition was checked on.
        waitUntil([&] {
            content = list();
            return condition(content);
        });
        return content;
    }

    // Scale 1.0 keeps frames and display sizes equal to the server's pixels.
    X11Screen screen{1.0};
};

TEST_F(X11ScreenTest, ListsWindowsTopmostFirstWithTheirFields)
{
    TestWindow lower({"--class", "alpha,Alpha", "--title", "Alpha — notes", "--size", "400x300",
                      "--at", "50,60"});
    TestWindow upper(
        {"--class", "beta,Beta", "--title", "Beta", "--size", "320x200", "--at", "600,400"});
    const ShareableContent content = listUntil(
        [&](const ShareableContent &c) { return find(c, lower.id()) && find(c, upper.id()); });

    // Topmost first: upper was created after lower, so it must have the smaller index.
    EXPECT_LT(indexOf(content, upper.id()), indexOf(content, lower.id()));
    const ScreenWindow alpha = *find(content, lower.id());
    EXPECT_EQ(alpha.title, QString("Alpha — notes"));
    EXPECT_EQ(alpha.frame.size(), QSizeF(400, 300));
    // The client lies inside the frame the window manager put at the asked place.
    EXPECT_GE(alpha.frame.x(), 50);
    EXPECT_LE(alpha.frame.x(), 80);
    EXPECT_GE(alpha.frame.y(), 60);
    EXPECT_LE(alpha.frame.y(), 100);
    // A window with no type or state options is expected on layer 0.
    EXPECT_EQ(alpha.layer, 0);
    ASSERT_TRUE(alpha.owningApplication);
    EXPECT_EQ(alpha.owningApplication->processId, lower.processId());
    EXPECT_EQ(alpha.owningApplication->identity, "Alpha");
    EXPECT_EQ(alpha.owningApplication->name, "Alpha");
    // The owning application must also appear in the listing's own applications.
    EXPECT_TRUE(content.applications.contains(*alpha.owningApplication));

    ASSERT_EQ(content.displays.size(), 1);
    EXPECT_NE(content.displays[0].id, 0u);
    EXPECT_EQ(content.displays[0].width, 1920);
    EXPECT_EQ(content.displays[0].height, 1080);
    EXPECT_EQ(content.displays[0].origin, QPoint(0, 0));
}

TEST_F(X11ScreenTest, FramesAndDisplaysAreInPoints)
{
    // At scale 2.0 the 400 × 300 window lists as 200 × 150 points and the 1920-pixel display as
    // 960.
    X11Screen doubled(2.0);
    TestWindow window({"--size", "400x300"});
    ShareableContent content;
    waitUntil([&] {
        content = runTask(doubled.shareableContent());
        return find(content, window.id()).has_value();
    });
    EXPECT_EQ(find(content, window.id())->frame.size(), QSizeF(200, 150));
    EXPECT_EQ(content.displays[0].width, 960);
    EXPECT_EQ(content.displays[0].origin, QPoint(0, 0));
}

TEST_F(X11ScreenTest, AWindowWithoutPidGetsItFromTheServer)
{
    // The helper is started with --no-pid, yet the listed process id must still match the helper's
    // process.
    TestWindow window({"--no-pid", "--class", "nopid,NoPid"});
    const ShareableContent content
        = listUntil([&](const ShareableContent &c) { return find(c, window.id()).has_value(); });
    const ScreenWindow listed = *find(content, window.id());
    ASSERT_TRUE(listed.owningApplication);
    EXPECT_EQ(listed.owningApplication->processId, window.processId());
}

TEST_F(X11ScreenTest, TitlesAreDecodedByTheirType)
{
    struct Case
    {
        QStringList options;
        QString title;
    };
    const Case cases[] = {
        {{"--title", "Ünïcode ✳ Claude Code"}, "Ünïcode ✳ Claude Code"},
        // WM_NAME only, as xterm sets it.
        {{"--compound-name", "436166e920d0"}, "Café Ð"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        TestWindow window(c.options);
        const ShareableContent content = listUntil(
            [&](const ShareableContent &l) { return find(l, window.id()).has_value(); });
        EXPECT_EQ(find(content, window.id())->title, c.title);
    }
    // A window started with --no-title must list a title that tests false.
    TestWindow untitled({"--no-title"});
    const ShareableContent content
        = listUntil([&](const ShareableContent &l) { return find(l, untitled.id()).has_value(); });
    EXPECT_FALSE(find(content, untitled.id())->title);
}

TEST_F(X11ScreenTest, OnlyOrdinaryWindowsAreOnLayerZero)
{
    struct Case
    {
        QStringList options;
        bool floating;
    };
    // Normal, dialog and untyped windows stay on layer 0; dock, menu, utility, notification and
    // --above windows must not.
    const Case cases[] = {
        {{}, false},
        {{"--type", "normal"}, false},
        {{"--type", "dialog"}, false},
        {{"--type", "dock"}, true},
        {{"--type", "menu"}, true},
        {{"--type", "utility"}, true},
        {{"--type", "notification"}, true},
        {{"--above"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        TestWindow window(c.options);
        // The window manager takes a new window's state in its own time, which may be after the
        // window is listed: wait for the layer to settle, failing if it never does.
        const ShareableContent content = listUntil([&](const ShareableContent &l) {
            const std::optional<ScreenWindow> listed = find(l, window.id());
            return listed && (listed->layer != 0) == c.floating;
        });
        // Checked again on the returned listing, as well as in the wait condition.
        ASSERT_TRUE(find(content, window.id()));
        EXPECT_EQ(find(content, window.id())->layer != 0, c.floating);
    }
}

TEST_F(X11ScreenTest, WindowsNotOnScreenAreNotListed)
{
    TestWindow shown;
    TestWindow minimised({"--iconic"});
    TestWindow elsewhere({"--desktop", "2"});
    TestWindow later;
    // later must first be listed, so that its vanishing after the minimise command shows the
    // listing tracks state changes.
    listUntil([&](const ShareableContent &c) { return find(c, later.id()).has_value(); });
    later.send("minimize");
    const ShareableContent content
        = listUntil([&](const ShareableContent &c) { return !find(c, later.id()); });
    EXPECT_TRUE(find(content, shown.id()));
    EXPECT_FALSE(find(content, minimised.id()));
    EXPECT_FALSE(find(content, elsewhere.id()));
    EXPECT_FALSE(find(content, later.id()));
}

TEST_F(X11ScreenTest, OurOwnWindowsCarryOurProcess)
{
    QWidget own;
    own.setWindowTitle("Own window");
    own.resize(300, 200);
    own.show();
    // The widget's native window id is narrowed to the 32-bit id the listing uses.
    const quint32 id = quint32(own.winId());
    const ShareableContent content
        = listUntil([&](const ShareableContent &c) { return find(c, id).has_value(); });
    const ScreenWindow listed = *find(content, id);
    ASSERT_TRUE(listed.owningApplication);
    EXPECT_EQ(listed.owningApplication->processId, QCoreApplication::applicationPid());
    EXPECT_EQ(listed.title, QString("Own window"));
}

TEST_F(X11ScreenTest, NamesAndIconsComeFromTheWindowOrTheDesktopEntry)
{
    // The entries and the theme icon go into the writable generic data location, under
    // applications and icons/hicolor.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    ASSERT_TRUE(QDir().mkpath(data + "/applications"));
    ASSERT_TRUE(QDir().mkpath(data + "/icons/hicolor/32x32/apps"));
    QImage themeIcon(32, 32, QImage::Format_ARGB32);
    themeIcon.fill(qRgb(0xcc, 0x22, 0x88));
    ASSERT_TRUE(themeIcon.save(data + "/icons/hicolor/32x32/apps/quorl-test-gamma.png"));
    auto write = [&](const QString &name, const QByteArray &text) {
        QFile file(data + "/applications/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write("org.example.gamma.desktop",
          "[Desktop Entry]\nType=Application\nName=Gamma Notes\n"
          "Icon=quorl-test-gamma\nStartupWMClass=GammaClass\n");
    write("delta.desktop", "[Desktop Entry]\nType=Application\nName=Delta App\n");
    write("epsilon.desktop", "[Desktop Entry]\nType=Application\nName=Epsilon\nHidden=true\n");

    // gamma's class GammaClass matches the StartupWMClass of org.example.gamma.desktop, which
    // supplies both its name and its theme icon.
    TestWindow gamma({"--class", "gamma,GammaClass"});
    // delta.desktop names the window "Delta App" but gives no Icon, so the icon must come from the
    // window's own 00ff00 pixels.
    TestWindow delta({"--class", "delta,Delta", "--icon", "00ff00"});
    TestWindow epsilon({"--class", "epsilon,Epsilon"});
    const ShareableContent content = listUntil([&](const ShareableContent &c) {
        return find(c, gamma.id()) && find(c, delta.id()) && find(c, epsilon.id());
    });

    const ScreenApplication gammaApp = *find(content, gamma.id())->owningApplication;
    EXPECT_EQ(gammaApp.name, "Gamma Notes");
    EXPECT_EQ(gammaApp.identity, "GammaClass");
    const QImage fromTheme = screen.applicationIcon(gammaApp);
    ASSERT_FALSE(fromTheme.isNull());
    // near is used here rather than exact equality, since the 32 × 32 theme image may be scaled.
    EXPECT_TRUE(near(fromTheme.pixel(16, 16), qRgb(0xcc, 0x22, 0x88)));

    const ScreenApplication deltaApp = *find(content, delta.id())->owningApplication;
    EXPECT_EQ(deltaApp.name, "Delta App");
    const QImage fromWindow = screen.applicationIcon(deltaApp);
    ASSERT_EQ(fromWindow.size(), QSize(32, 32));
    EXPECT_EQ(fromWindow.pixel(5, 5), qRgb(0, 0xff, 0));

    const ScreenApplication epsilonApp = *find(content, epsilon.id())->owningApplication;
    EXPECT_EQ(epsilonApp.name, "Epsilon") << "a hidden entry names nothing; the class stands";
}

TEST_F(X11ScreenTest, ScreenshotsShowTheWindowsOwnPixelsScaledWithoutThePointer)
{
    TestWindow covered({"--color", "ff0000", "--size", "400x300", "--at", "100,100"});
    TestWindow cover({"--color", "0000ff", "--size", "600x500", "--at", "50,50"});
    listUntil([&](const ShareableContent &c) {
        // The cover must stack above covered before the shot, so a correct shot cannot come from
        // the display's visible pixels.
        return indexOf(c, cover.id()) >= 0 && indexOf(c, cover.id()) < indexOf(c, covered.id());
    });
    // The pointer over the window shows in no screenshot.
    X11Connection x;
    // The pointer is moved to (200, 150) in covered's coordinates, the centre of its 400 × 300
    // area.
    xcb_warp_pointer(x.get(), XCB_NONE, covered.id(), 0, 0, 0, 0, 200, 150);
    xcb_flush(x.get());

    ScreenWindow window;
    window.id = covered.id();
    // The shot is asked at half the window's size, and every pixel must still be red even though
    // the blue cover lies on top.
    const QImage shot = runTask(screen.screenshot(window, QSize(200, 150)));
    ASSERT_EQ(shot.size(), QSize(200, 150));
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x)
            ASSERT_EQ(shot.pixel(x, y), qRgb(0xff, 0, 0)) << x << "," << y;
    }

    const ShareableContent content = list();
    // 320 × 180 is the 1920 × 1080 display scaled by 1/6, so pixel (50, 50) maps to screen point
    // (300, 300), inside the cover's area from (50, 50) to (650, 550).
    const QImage display = runTask(
        screen.screenshot(DisplayCaptureContent{content.displays[0], {}}, QSize(320, 180)));
    ASSERT_EQ(display.size(), QSize(320, 180));
    EXPECT_TRUE(near(display.pixel(50, 50), qRgb(0, 0, 0xff)));
}

TEST_F(X11ScreenTest, ScreenshotsOfWindowsNotOnScreenFail)
{
    TestWindow minimised({"--iconic"});
    TestWindow destroyed;
    destroyed.send("destroy");
    TestWindow unmapped;
    unmapped.send("unmap");
    // Each id must make screenshot throw std::runtime_error: a minimised window, a destroyed one,
    // an unmapped one, and an id not taken from any window the test made.
    for (quint32 id : {minimised.id(), destroyed.id(), unmapped.id(), quint32(0x7fffff)}) {
        SCOPED_TRACE(id);
        ScreenWindow window;
        window.id = id;
        EXPECT_THROW(runTask(screen.screenshot(window, QSize(100, 100))), std::runtime_error);
    }
    TestWindow fine;
    ScreenWindow window;
    window.id = fine.id();
    // A mapped window's shot comes back at exactly the requested size.
    EXPECT_EQ(runTask(screen.screenshot(window, QSize(16, 16))).size(), QSize(16, 16));
}

TEST_F(X11ScreenTest, WithoutADisplayTheListingFailsAndPermissionIsGranted)
{
    // DISPLAY is saved so it can be restored at the end.
    const QByteArray display = qgetenv("DISPLAY");
    // Permission is expected to be reported as granted, and requestRecordingPermission is only
    // called to show that it returns.
    EXPECT_TRUE(screen.hasRecordingPermission());
    screen.requestRecordingPermission();
    for (const char *value : {"", ":4093"}) {
        SCOPED_TRACE(value);
        qputenv("DISPLAY", value);
        // A fresh screen: its threads connect anew.
        X11Screen unreachable(1.0);
        // With an empty or unreachable DISPLAY, listing must throw std::runtime_error.
        EXPECT_THROW(runTask(unreachable.shareableContent()), std::runtime_error);
    }
    qputenv("DISPLAY", display);
    // Once DISPLAY is restored, the fixture's screen must list without throwing.
    EXPECT_NO_THROW(list());
}

} // namespace
