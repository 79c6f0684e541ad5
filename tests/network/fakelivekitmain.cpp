// The media service double as a program, for tests that run it in a network namespace of its own.
// Prints "ready <url>" once it listens and runs until it is terminated.
//   fake-livekit-server --listen ADDRESS [--token TOKEN=IDENTITY]... [--turn URL USER PASSWORD]
//                       [--allow-candidates ADDRESS,…] [--echo] [--reuse | --reuse-always]
//                       [--no-retransmission]

#include "support/fakelivekitserver.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QStringList>

#include <csignal>
#include <iostream>
#include <unistd.h>

using namespace quorl;

namespace {

int termination[2];

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = write(termination[1], &byte, 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    test::FakeLiveKitServer server;
    QHostAddress address = QHostAddress::LocalHost;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == u"--listen" && i + 1 < args.size()) {
            address = QHostAddress(args[++i]);
        } else if (arg == u"--token" && i + 1 < args.size()) {
            const QStringList pair = args[++i].split(u'=');
            server.addToken(pair.value(0), pair.value(1));
        } else if (arg == u"--turn" && i + 3 < args.size()) {
            signal::IceServer turn;
            turn.urls = {args[i + 1]};
            turn.username = args[i + 2];
            turn.credential = args[i + 3];
            i += 3;
            server.setIceServers({turn});
        } else if (arg == u"--allow-candidates" && i + 1 < args.size()) {
            server.setAllowedCandidateAddresses(args[++i].split(u','));
        } else if (arg == u"--echo") {
            server.setEcho(true);
        } else if (arg == u"--reuse-always") {
            server.setReuseTransceivers(test::FakeLiveKitServer::Reuse::Always);
        } else if (arg == u"--reuse") {
            server.setReuseTransceivers(test::FakeLiveKitServer::Reuse::AsTheService);
        } else if (arg == u"--no-retransmission") {
            server.setRetransmission(false);
        } else {
            std::cerr << "unknown argument: " << arg.toStdString() << "\n";
            return 2;
        }
    }
    if (!server.listen(address)) {
        std::cerr << "cannot listen on " << address.toString().toStdString() << "\n";
        return 1;
    }
    // A clean exit on SIGTERM, so the double's own teardown runs.
    if (pipe(termination) != 0)
        return 1;
    std::signal(SIGTERM, onTerminate);
    QSocketNotifier notifier(termination[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        std::cout << "foreign candidates " << server.foreignCandidates() << std::endl;
        app.quit();
    });
    std::cout << "ready " << server.url().toString().toStdString() << std::endl;
    return app.exec();
}
