// The real quorl program under Xvfb + openbox + a tray host, against the local service in this
// process: how it starts, takes hand-overs from later processes, and ends.
#include "local-service/localservice.h"

#include "api/apiclient.h"
#include "api/tokenstore.h"
#include "platform/desktop/redirecturlopener.h"
#include "support/runtask.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <csignal>

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

// The local service with short delays and no partner in the room.
local::LocalService::Options quickService()
{
    local::LocalService::Options options;
    options.statusDelay = 50ms;
    options.matchDelay = 300ms;
    options.cardDelay = 60s;
    options.partnerJoins = false;
    return options;
}

class QuorlProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        // The program and this test share the member's folders, so tokens and settings written
        // here are the program's; each test starts from empty ones.
        for (const char *name : {"config", "data", "runtime"}) {
            ASSERT_TRUE(QDir(m_home.path())
                            .mkdir(QString::fromLatin1(name),
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath("data").toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_home.filePath("runtime").toUtf8());
        qputenv("QUORL_TOKEN_STORE", "file");
        TokenStore::resetMode();

        service = std::make_unique<local::LocalService>(quickService());
        QObject::connect(service.get(), &local::LocalService::logged,
                         [this](const QString &line) { m_serviceLog.append(line); });
        ASSERT_TRUE(service->listen());
        QSettings settings(m_home.filePath("config/Quorl/Quorl.conf"), QSettings::IniFormat);
        settings.setValue("serverURL", service->baseUrl().toString());
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }

    void TearDown() override
    {
        for (const auto &process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    // Starts quorl with `arguments`; "ready" once its instance socket listens.
    QProcess &start(const QStringList &arguments = {},
                    const QProcessEnvironment &environment
                    = QProcessEnvironment::systemEnvironment())
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
        process->start(QStringLiteral(QUORL_BINARY), arguments);
        m_processes.push_back(std::move(process));
        return *m_processes.back();
    }

    bool listening() const { return QFile::exists(m_home.filePath("runtime/quorl.socket")); }

    // Waits for the process to end by itself; its exit status, or -1.
    static int finished(QProcess &process, std::chrono::milliseconds deadline = 20s)
    {
        if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, deadline))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    bool serviceLogged(const QString &line, std::chrono::milliseconds deadline = 20s)
    {
        return waitUntil([&] { return m_serviceLog.contains(line); }, deadline);
    }

    // Signs in as the program would and leaves the tokens in the token file, as if the member
    // had signed in at an earlier start.
    void storeSignIn()
    {
        const QString nonce = QStringLiteral("nonce-of-an-earlier-sign-in");
        QUrl callback;
        RedirectUrlOpener browser([&](const QUrl &url) { callback = url; });
        QUrl page = service->baseUrl().resolved(QUrl("v1/auth/linkedin/start"));
        page.setQuery("client=mac&nonce=" + nonce);
        ASSERT_TRUE(browser.open(page));
        ASSERT_TRUE(waitUntil([&] { return callback.isValid(); }));
        APIClient api(service->baseUrl());
        runTask(api.exchange(QUrlQuery(callback).queryItemValue("code"), nonce));
        ASSERT_TRUE(TokenStore::get("refresh").has_value());
    }

    std::unique_ptr<local::LocalService> service;

private:
    QTemporaryDir m_home;
    QStringList m_serviceLog;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

TEST_F(QuorlProcessTest, WithoutAnXDisplayItSaysSoAndEnds)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    QProcess &quorl = start({}, environment);
    quorl.setProcessChannelMode(QProcess::SeparateChannels);
    EXPECT_EQ(finished(quorl), 1);
    EXPECT_EQ(quorl.readAllStandardError(), "Quorl needs an X11 display (or XWayland).\n");
    EXPECT_FALSE(listening());
}

TEST_F(QuorlProcessTest, ALaterProcessHandsItsUrlsToTheRunningOneAndEnds)
{
    QProcess &first = start();
    ASSERT_TRUE(waitUntil([&] { return listening(); }, 20s));
    QProcess &second = start({"quorl://auth/callback?code=c1&nonce=n1", "quorl://other"});
    EXPECT_EQ(finished(second), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
}

struct Ending
{
    const char *name;
    int signal;
};

class QuorlEndingTest : public QuorlProcessTest, public ::testing::WithParamInterface<Ending>
{
};

TEST_P(QuorlEndingTest, ASignalEndsTheProgramCleanlyWithTheChannelClosedNormally)
{
    storeSignIn();
    QProcess &quorl = start();
    // The stored sign-in launches at start: profile, then the channel.
    ASSERT_TRUE(serviceLogged("channel open (sign-in 1)"));
    ::kill(pid_t(quorl.processId()), GetParam().signal);
    EXPECT_EQ(finished(quorl), 0);
    EXPECT_TRUE(serviceLogged("channel closed (1000)", 5s));
}

INSTANTIATE_TEST_SUITE_P(Signals, QuorlEndingTest,
                         ::testing::Values(Ending{"SIGTERM", SIGTERM}, Ending{"SIGINT", SIGINT}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
