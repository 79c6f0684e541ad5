#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <openssl/crypto.h>

#include <optional>

int main(int argc, char *argv[])
{
    // The crypto library under the connections' DTLS cleans up at exit unless told not to, while
    // streaming threads that used it may still be ending: a test process crashed now and then as
    // it ended. The system takes back what the process had anyway.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    ::testing::InitGoogleMock(&argc, argv);
    // Widget tests run headless unless a runner (Xvfb) chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A runtime folder of the test's own (user-only) where the environment has none; the
    // runners bring theirs.
    std::optional<QTemporaryDir> runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtime.emplace();
        if (runtime->isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    }
    QApplication app(argc, argv);
    const int failed = RUN_ALL_TESTS();
    // What was left to delete later goes now, as at the end of the application's event loop: the
    // connections a room left are among it, and their pipelines would stream on while the
    // process ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return failed;
}
