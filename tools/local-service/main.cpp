// The Quorl service on this machine, with a simulated partner, for trying the application end to
// end without an account or a network. Serves 127.0.0.1 only.
#include "local-service/localservice.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTextStream>
#include <QTime>

#include <cmath>
#include <optional>

using quorl::local::LocalService;

namespace {

struct Parsed
{
    LocalService::Options options;
    quint16 port = 0;
};

std::optional<std::chrono::milliseconds> seconds(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || value < 0 || value > 1e7)
        return std::nullopt;
    return std::chrono::milliseconds(std::llround(value * 1000));
}

std::optional<int> count(const QString &text, int least, int most)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < least || value > most)
        return std::nullopt;
    return value;
}

// Reads the options into `parsed`; the text of the first bad one otherwise.
std::optional<QString> read(const QCommandLineParser &parser, Parsed &parsed)
{
    LocalService::Options &options = parsed.options;
    const std::pair<const char *, std::chrono::milliseconds *> durations[] = {
        {"match-delay", &options.matchDelay},     {"card-delay", &options.cardDelay},
        {"card-interval", &options.cardInterval}, {"card-lifetime", &options.cardLifetime},
        {"session-limit", &options.sessionLimit}, {"drop-channel", &options.channelDrop},
        {"slow-answers", &options.slowAnswer},
    };
    for (const auto &[name, target] : durations) {
        if (!parser.isSet(QString::fromLatin1(name)))
            continue;
        const auto value = seconds(parser.value(QString::fromLatin1(name)));
        if (!value)
            return QString::fromLatin1(name);
        *target = *value;
    }
    options.statusDelay = std::min(options.statusDelay, options.matchDelay);
    if (options.cardInterval.count() == 0)
        return QStringLiteral("card-interval");
    const std::tuple<const char *, int *, int, int> counts[] = {
        {"helpers", &options.helpersAvailable, 0, 1000},
        {"card-storm", &options.cardStorm, 1, 100},
        {"share-fps", &options.partner.fps, 1, 60},
    };
    for (const auto &[name, target, least, most] : counts) {
        const auto value = count(parser.value(QString::fromLatin1(name)), least, most);
        if (!value)
            return QString::fromLatin1(name);
        *target = *value;
    }
    const auto port = count(parser.value(QStringLiteral("port")), 0, 65535);
    if (!port)
        return QStringLiteral("port");
    parsed.port = quint16(*port);
    static const QRegularExpression size(QStringLiteral("^(\\d{2,4})x(\\d{2,4})$"));
    const auto match = size.match(parser.value(QStringLiteral("share")));
    if (!match.hasMatch())
        return QStringLiteral("share");
    options.partner.share = QSize(match.captured(1).toInt(), match.captured(2).toInt());
    options.partnerJoins = !parser.isSet(QStringLiteral("no-partner-media"));
    options.refuseExchange = parser.isSet(QStringLiteral("refuse-exchange"));
    options.expireRequests = parser.isSet(QStringLiteral("expire-requests"));
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    // Nothing is shown: pictures are drawn off screen, also on a machine without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The Quorl service on 127.0.0.1 with a simulated partner. Durations are in seconds."));
    parser.addHelpOption();
    const auto option = [&](const char *name, const char *help, const char *value = nullptr,
                            const char *fallback = nullptr) {
        if (value)
            parser.addOption({QString::fromLatin1(name), QString::fromLatin1(help),
                              QString::fromLatin1(value), QString::fromLatin1(fallback)});
        else
            parser.addOption({QString::fromLatin1(name), QString::fromLatin1(help)});
    };
    option("port", "Port on 127.0.0.1 (0 picks a free one).", "port", "0");
    option("match-delay", "Time until a helper is found for a help request.", "s", "3");
    option("card-delay", "Time until the first card once the member is available.", "s", "3");
    option("card-interval", "Time between request cards.", "s", "20");
    option("card-lifetime", "How long each card is offered.", "s", "30");
    option("session-limit", "Longest session.", "s", "600");
    option("helpers", "Helpers said to be available.", "n", "4");
    option("share", "Size of the partner's shared screen.", "WxH", "1280x720");
    option("share-fps", "Frames a second of the partner's shared screen.", "n", "15");
    option("no-partner-media", "The partner stays out of the session's room.");
    option("refuse-exchange", "Fault: every sign-in is refused.");
    option("expire-requests", "Fault: help requests expire instead of finding a helper.");
    option("drop-channel", "Fault: drop the channel every so often.", "s");
    option("slow-answers", "Fault: delay every REST answer by this long.", "s");
    option("card-storm", "Fault: offer this many cards at each turn.", "n", "1");
    parser.process(app);

    QTextStream err(stderr);
    Parsed parsed;
    if (const std::optional<QString> bad = read(parser, parsed)) {
        err << "local-service: bad value for --" << *bad << '\n';
        return 2;
    }
    LocalService service(parsed.options);
    QTextStream out(stdout);
    QObject::connect(&service, &LocalService::logged, [&out](const QString &line) {
        out << QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")) << line << Qt::endl;
    });
    if (!service.listen(parsed.port)) {
        err << "local-service: cannot listen on 127.0.0.1\n";
        return 1;
    }
    out << "local-service listening on " << service.baseUrl().toString() << Qt::endl;
    return app.exec();
}
