// A local stand-in for the Quorl service, so the application can be tried without the real one.
#include "support/fakeservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

using quorl::test::FakeReply;
using quorl::test::FakeRequest;
using quorl::test::FakeService;

namespace {

struct CannedMember
{
    const char *accessToken;
    QJsonObject profile;
};

QJsonObject profile(const QString &id, const QString &name, int level)
{
    return {{"id", id},
            {"display_name", name},
            {"first_name", name.section(' ', 0, 0)},
            {"email_verified", true},
            {"rating", 4.8},
            {"level", level},
            {"verification_tier", 1},
            {"credits", QJsonObject{{"total", 120}, {"held", 0}}},
            {"availability",
             QJsonObject{{"available", false},
                         {"mode", "manual"},
                         {"tags", QJsonArray{"prompting", "python"}},
                         {"max_session_minutes", 30}}}};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("Local fake of the Quorl service (loopback only)."));
    options.addHelpOption();
    options.addOption({QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0 picks one)."),
                       QStringLiteral("port"), QStringLiteral("0")});
    options.process(app);

    const QList<CannedMember> members = {
        {"ada-access", profile(QStringLiteral("u-ada"), QStringLiteral("Ada Lovelace"), 4)},
        {"grace-access", profile(QStringLiteral("u-grace"), QStringLiteral("Grace Hopper"), 6)},
    };

    FakeService service;
    service.route("GET", QStringLiteral("/v1/me"), [members](const FakeRequest &request) {
        for (const CannedMember &member : members) {
            if (request.header("Authorization") == QByteArray("Bearer ") + member.accessToken)
                return FakeReply::json(
                    200, QJsonDocument(member.profile).toJson(QJsonDocument::Compact));
        }
        return FakeReply::error(401, "unauthorized", "Unknown access token.");
    });
    if (!service.listen(options.value(QStringLiteral("port")).toUShort())) {
        QTextStream(stderr) << "fake-service: cannot listen on 127.0.0.1\n";
        return 1;
    }
    QTextStream out(stdout);
    out << "fake-service listening on " << service.baseUrl().toString() << '\n';
    for (const CannedMember &member : members)
        out << "  member " << member.profile.value("display_name").toString() << ", access token "
            << member.accessToken << '\n';
    out.flush();
    return app.exec();
}
