#pragma once

// The real quorl program under Xvfb + openbox + a tray host, against the local service in the
// test's process.
#include "servicelog.h"
#include "storedsignin.h"

#include "api/apiclient.h"
#include "api/tokenstore.h"
#include "platform/desktop/redirecturlopener.h"
#include "support/runtask.h"
#include "support/x11desktop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <iostream>

namespace quorl::test {

using namespace std::chrono_literals;

// The local service with short delays and no partner in the room.
inline local::LocalService::Options quickService()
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
    // The service this test runs against.
    virtual local::LocalService::Options serviceOptions() const { return quickService(); }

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

        service = std::make_unique<local::LocalService>(serviceOptions());
        m_serviceLog.follow(*service);
        ASSERT_TRUE(service->listen());
        QSettings settings(m_home.filePath("config/Quorl/Quorl.conf"), QSettings::IniFormat);
        settings.setValue("serverURL", service->baseUrl().toString());
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
        installBrowser();
    }

    // The member's default browser: the fake one, through the desktop's own handler lookup.
    void installBrowser()
    {
        ASSERT_TRUE(QDir(m_home.filePath("data")).mkpath("applications"));
        QFile entry(m_home.filePath("data/applications/quorl-test-browser.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Test browser\nExec=" QUORL_FAKE_BROWSER
                    " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        QFile defaults(m_home.filePath("config/mimeapps.list"));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write("[Default Applications]\n"
                       "x-scheme-handler/http=quorl-test-browser.desktop\n"
                       "x-scheme-handler/https=quorl-test-browser.desktop\n");
    }

    // The environment of a plain X session without a desktop environment of its own, where
    // xdg-open asks the handler lookup above.
    QProcessEnvironment desktopEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "BROWSER"})
            environment.remove(QString::fromLatin1(name));
        environment.insert("QUORL_TEST_BROWSER_LOG", browserLogPath());
        return environment;
    }

    QString browserLogPath() const { return m_home.filePath("browser.log"); }
    QStringList browserLog() const
    {
        QFile log(browserLogPath());
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << m_serviceLog;
        for (const auto &process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    // Starts quorl with `arguments`, in the plain X session unless told otherwise.
    QProcess &start(const QStringList &arguments = {})
    {
        return start(arguments, desktopEnvironment());
    }

    QProcess &start(const QStringList &arguments, const QProcessEnvironment &environment)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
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

    bool serviceLogged(const QString &text, std::chrono::milliseconds deadline = 20s) const
    {
        return m_serviceLog.waitFor(text, deadline);
    }

    std::unique_ptr<local::LocalService> service;

private:
    QTemporaryDir m_home;
    ServiceLog m_serviceLog;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// The windows of the running program by size: the 56 × 56 avatar, the tray icon inside the tray
// host and, while one is open, the 340 wide panel and a menu.
struct Windows
{
    std::optional<X11Desktop::Window> avatar;
    std::optional<X11Desktop::Window> trayIcon;
    std::optional<X11Desktop::Window> panel;
    std::optional<X11Desktop::Window> menu;
};

inline Windows quorlWindows(const X11Desktop &desktop)
{
    Windows found;
    for (const X11Desktop::Window &window : desktop.viewableWindows("Quorl")) {
        if (window.geometry.size() == QSize(56, 56))
            found.avatar = window;
        else if (window.geometry.height() <= 32)
            found.trayIcon = window;
        else if (window.geometry.width() == 340)
            found.panel = window;
        else if (window.overrideRedirect)
            found.menu = window;
    }
    return found;
}

} // namespace quorl::test
