// The member's browser and the desktop's "quorl:" handler in one, for the tests of the real
// program: quorl_fake_browser <page> asks for the page (on this machine only), follows its
// redirects as a browser does, and starts Quorl with the "quorl:" URL they end at, as the handler
// of the scheme would. Appends "<exit status of that Quorl> <url>" to the file named by
// QUORL_TEST_BROWSER_LOG and exits with that status.
#include "platform/desktop/redirecturlopener.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTimer>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2)
        return 2;
    const auto record = [](int status, const QString &url) {
        QFile log(qEnvironmentVariable("QUORL_TEST_BROWSER_LOG"));
        if (log.open(QIODevice::WriteOnly | QIODevice::Append))
            log.write(QStringLiteral("%1 %2\n").arg(status).arg(url).toUtf8());
    };
    quorl::RedirectUrlOpener opener([&](const QUrl &url) {
        const QString text = url.toString(QUrl::FullyEncoded);
        const int status = QProcess::execute(QStringLiteral(QUORL_BINARY), {text});
        record(status, text);
        app.exit(status);
    });
    const QString page = app.arguments().at(1);
    if (!opener.open(QUrl(page))) {
        record(-1, page);
        return 3;
    }
    // A page that never sends the browser back leaves it open, as a real one would stay.
    QTimer::singleShot(20000, &app, [&] { app.exit(4); });
    return app.exec();
}
