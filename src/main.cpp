// The process entry: one Quorl per user on an X11 display, living in the tray and the floating
// avatar until it is told to quit.
#include "platform/desktop/singleinstance.h"
#include "ui/appdelegate.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <xcb/xcb.h>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Asks the display server rather than letting the platform plugin abort with its own text.
bool canOpenDisplay()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool opened = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return opened;
}

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Nothing to do on failure: a byte already waiting quits the application all the same.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop the way "Quit Quorl" does, so the shutdown step runs.
// The handler only writes a byte; the event loop reads it.
void quitOnSignals(QObject *owner)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) { }
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    // The floating windows, the tray and screen capture are X11's; under Wayland Quorl runs
    // through XWayland.
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (!canOpenDisplay()) {
        QTextStream(stderr) << "Quorl needs an X11 display (or XWayland).\n";
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorl"));
    QApplication::setApplicationName(QStringLiteral("Quorl"));
    // Closing the viewer or the share picker never ends the application.
    QApplication::setQuitOnLastWindowClosed(false);

    // Started again (by the browser with a sign-in callback, say): hand the URLs to the running
    // Quorl and end.
    const QStringList arguments = app.arguments().mid(1);
    quorl::SingleInstance instance;
    if (instance.claim() == quorl::SingleInstance::Role::Secondary) {
        if (instance.forward(arguments))
            return 0;
        QTextStream(stderr) << "Quorl is running but did not take the hand-over.\n";
        return 1;
    }
    quitOnSignals(&app);

    quorl::AppDelegate delegate;
    QObject::connect(&instance, &quorl::SingleInstance::urlReceived, &delegate,
                     [&delegate](const QString &url) { delegate.openURLs({url}); });
    delegate.applicationDidFinishLaunching();
    delegate.openURLs(arguments);
    return app.exec();
}
