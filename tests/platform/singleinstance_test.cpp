#include "platform/desktop/singleinstance.h"

#include "support/printers.h"
#include "support/runtask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorl;
using namespace std::chrono_literals;

namespace {

// Runs the second process and keeps this one's event loop turning while it talks to us.
int runSecondInstance(const QString &name, const QStringList &urls)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(SINGLE_INSTANCE_FORWARD), QStringList{name} + urls);
    if (!process.waitForStarted(5000))
        return -1;
    if (!test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20s))
        return -2;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
}

QStringList received(const QSignalSpy &spy)
{
    QStringList urls;
    for (const QList<QVariant> &arguments : spy)
        urls.append(arguments.at(0).toString());
    return urls;
}

// Writes `bytes` over a raw connection and returns what the instance answered.
QByteArray sendRaw(const QString &path, const QByteArray &bytes)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(2000))
        return "not connected";
    QByteArray answer;
    QObject::connect(&socket, &QLocalSocket::readyRead, [&] { answer += socket.readAll(); });
    bool closed = false;
    QObject::connect(&socket, &QLocalSocket::disconnected, [&] { closed = true; });
    socket.write(bytes);
    test::waitUntil([&] { return closed; }, 10s);
    return answer;
}

} // namespace

TEST(SingleInstance, ASecondProcessHandsItsURLsOverInOrderAndExits)
{
    SingleInstance first(QStringLiteral("quorl-order"));
    ASSERT_EQ(first.claim(), SingleInstance::Role::Primary);
    ASSERT_TRUE(first.isListening());
    QSignalSpy spy(&first, &SingleInstance::urlReceived);

    const QStringList urls{
        QStringLiteral("quorl://auth/callback?code=c0de&nonce=n0nce"),
        QStringLiteral("quorl://open/panel"),
        // Passed on as written: the receiver judges the case of the host itself.
        QStringLiteral("quorl://AUTH/callback?code=c0de&nonce=n0nce"),
    };
    EXPECT_EQ(runSecondInstance(QStringLiteral("quorl-order"), urls), 0);
    EXPECT_EQ(received(spy), urls);
}

TEST(SingleInstance, ASecondProcessWithoutARunningInstanceIsTheFirst)
{
    EXPECT_EQ(
        runSecondInstance(QStringLiteral("quorl-alone"), {QStringLiteral("quorl://auth/callback")}),
        3);
}

TEST(SingleInstance, OnlyWellFormedQuorlURLsAreTaken)
{
    SingleInstance first(QStringLiteral("quorl-garbage"));
    ASSERT_EQ(first.claim(), SingleInstance::Role::Primary);
    QSignalSpy spy(&first, &SingleInstance::urlReceived);

    const QByteArray garbage = "https://example.com/phish\n"
                               "not a url\n"
                               "quorl://has space\n"
                               "quorl://tab\there\n"
                               "quorl://caf\xc3\xa9\n"
                               "\x01\x02\x03\n"
                               "quorl:\n"
                               "quorl://auth/callback?code="
        + QByteArray(3000, 'a')
        + "\n"
          "javascript:alert(1)\n"
          "quorl://auth/callback?code=ok&nonce=n\n"
          "\n";
    EXPECT_EQ(sendRaw(first.socketPath(), garbage), "ok\n");
    EXPECT_EQ(received(spy), QStringList{QStringLiteral("quorl://auth/callback?code=ok&nonce=n")});
}

TEST(SingleInstance, AFloodIsCutOff)
{
    SingleInstance first(QStringLiteral("quorl-flood"));
    ASSERT_EQ(first.claim(), SingleInstance::Role::Primary);
    QSignalSpy spy(&first, &SingleInstance::urlReceived);

    // More URLs than one hand-over may carry: the connection is dropped, unacknowledged.
    QByteArray many;
    for (int i = 0; i <= SingleInstance::maximumUrlsPerHandOver; ++i)
        many += "quorl://open/" + QByteArray::number(i) + "\n";
    EXPECT_EQ(sendRaw(first.socketPath(), many + "\n"), QByteArray());
    EXPECT_EQ(spy.size(), SingleInstance::maximumUrlsPerHandOver);

    // An endless line: dropped too, and the instance still serves the next hand-over.
    EXPECT_EQ(sendRaw(first.socketPath(), QByteArray(1 << 20, 'q')), QByteArray());
    spy.clear();
    EXPECT_EQ(runSecondInstance(QStringLiteral("quorl-flood"), {QStringLiteral("quorl://x")}), 0);
    EXPECT_EQ(received(spy), QStringList{QStringLiteral("quorl://x")});
}

TEST(SingleInstance, AHandOverGetsThroughWhileManyIdleConnectionsAreOpen)
{
    SingleInstance first(QStringLiteral("quorl-idle"));
    ASSERT_EQ(first.claim(), SingleInstance::Role::Primary);
    QSignalSpy spy(&first, &SingleInstance::urlReceived);

    // Connections of the same user that send nothing, or a line that never ends.
    int connected = 0;
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < 300; ++i) {
        auto socket = std::make_unique<QLocalSocket>();
        QObject::connect(socket.get(), &QLocalSocket::connected, [&connected] { ++connected; });
        socket->connectToServer(first.socketPath());
        idle.push_back(std::move(socket));
    }
    ASSERT_TRUE(test::waitUntil([&] { return connected == 300; }, 20s));
    for (size_t i = 0; i < idle.size(); i += 3)
        idle[i]->write("quorl://open/never-ended");

    const QString url = QStringLiteral("quorl://auth/callback?code=c0de&nonce=n0nce");
    EXPECT_EQ(runSecondInstance(QStringLiteral("quorl-idle"), {url}), 0);
    EXPECT_EQ(received(spy), QStringList{url});
}

namespace {

// No runtime folder Qt will take: XDG_RUNTIME_DIR unset and its stand-in in the temporary
// folder unusable. The user's cache folder is a fresh one.
class SingleInstanceWithoutRuntimeFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.isValid());
        for (const char *name : {"XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME"})
            m_saved.emplace_back(name, qgetenv(name));
        ASSERT_TRUE(QDir().mkpath(temporary()));
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(temporary()));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache()));
    }

    void TearDown() override
    {
        for (const auto &[name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

    QString temporary() const { return m_scratch.filePath(QStringLiteral("tmp")); }
    QString cache() const { return m_scratch.filePath(QStringLiteral("cache")); }
    QString ownFolder() const { return cache() + QStringLiteral("/quorl"); }
    // Where Qt looks for a runtime folder when XDG_RUNTIME_DIR is unset.
    QString runtimeStandIn() const
    {
        return temporary() + QStringLiteral("/runtime-")
            + QString::fromLocal8Bit(getpwuid(getuid())->pw_name);
    }

    QTemporaryDir m_scratch;
    std::vector<std::pair<const char *, QByteArray>> m_saved;
};

} // namespace

TEST_F(SingleInstanceWithoutRuntimeFolder, TheSocketLivesInAFolderOfOurOwnThatNoOneElseCanTake)
{
    const QString name = QStringLiteral("quorl-fallback");
    // Someone else listens under the socket's name in the shared temporary folder, and never takes
    // a hand-over.
    QLocalServer squatter;
    ASSERT_TRUE(squatter.listen(temporary() + u'/' + name + QStringLiteral(".socket")));

    struct Case
    {
        const char *name;
        std::function<bool(const QString &)> spoil;
    };
    std::vector<Case> cases{
        {"a file", [](const QString &path) { return QFile(path).open(QIODevice::WriteOnly); }},
        {"a link to a folder",
         [this](const QString &path) {
             return QDir().mkpath(temporary() + QStringLiteral("/elsewhere"))
                 && QFile::link(temporary() + QStringLiteral("/elsewhere"), path);
         }},
    };
    if (getuid() == 0) {
        cases.push_back({"another user's folder open to all", [](const QString &path) {
                             const QByteArray native = QFile::encodeName(path);
                             return mkdir(native.constData(), 0777) == 0
                                 && chmod(native.constData(), 0777) == 0
                                 && chown(native.constData(), 65534, 65534) == 0;
                         }});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(ownFolder()).removeRecursively();
        QDir(temporary() + QStringLiteral("/elsewhere")).removeRecursively();
        QFile::remove(runtimeStandIn());
        rmdir(QFile::encodeName(runtimeStandIn()).constData());
        ASSERT_TRUE(c.spoil(runtimeStandIn()));

        SingleInstance first(name);
        ASSERT_EQ(first.claim(), SingleInstance::Role::Primary);
        ASSERT_TRUE(first.isListening());
        EXPECT_EQ(QFileInfo(first.socketPath()).path(), ownFolder());
        struct stat folder = {};
        ASSERT_EQ(lstat(QFile::encodeName(ownFolder()).constData(), &folder), 0);
        EXPECT_TRUE(S_ISDIR(folder.st_mode));
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
        EXPECT_EQ(folder.st_uid, getuid());

        // The browser's process finds the same folder and hands over.
        QSignalSpy spy(&first, &SingleInstance::urlReceived);
        EXPECT_EQ(runSecondInstance(name, {QStringLiteral("quorl://auth/callback")}), 0);
        EXPECT_EQ(received(spy), QStringList{QStringLiteral("quorl://auth/callback")});
    }
}

TEST_F(SingleInstanceWithoutRuntimeFolder, OnlyAFolderThatIsOursAndNoLinkIsUsed)
{
    ASSERT_TRUE(QFile(runtimeStandIn()).open(QIODevice::WriteOnly));
    const QString elsewhere = temporary() + QStringLiteral("/elsewhere");
    const struct
    {
        const char *name;
        std::function<bool()> prepare;
        bool listens;
    } cases[] = {
        {"missing", [] { return true; }, true},
        {"ours but open to others",
         [this] {
             return QDir().mkpath(ownFolder())
                 && chmod(QFile::encodeName(ownFolder()).constData(), 0755) == 0;
         },
         true},
        {"a link to another folder",
         [&] {
             return QDir().mkpath(elsewhere) && QDir().mkpath(cache())
                 && QFile::link(elsewhere, ownFolder());
         },
         false},
        {"a file",
         [this] { return QDir().mkpath(cache()) && QFile(ownFolder()).open(QIODevice::WriteOnly); },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(ownFolder());
        QDir(ownFolder()).removeRecursively();
        QDir(elsewhere).removeRecursively();
        ASSERT_TRUE(c.prepare());

        // A folder that is not ours never keeps the application from starting.
        SingleInstance first(QStringLiteral("quorl-own"));
        EXPECT_EQ(first.claim(), SingleInstance::Role::Primary);
        EXPECT_EQ(first.isListening(), c.listens);
        if (c.listens) {
            struct stat folder = {};
            ASSERT_EQ(lstat(QFile::encodeName(ownFolder()).constData(), &folder), 0);
            EXPECT_EQ(folder.st_mode & 0777, 0700u);
        }
        EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/quorl-own.socket")));
    }
}

TEST(SingleInstance, TheSocketIsTheUsersOwnAndAStaleOneIsReplaced)
{
    SingleInstance probe(QStringLiteral("quorl-stale"));
    {
        // What a crashed instance leaves behind.
        QFile stale(probe.socketPath());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    SingleInstance first(QStringLiteral("quorl-stale"));
    ASSERT_EQ(first.claim(), SingleInstance::Role::Primary);
    ASSERT_TRUE(first.isListening());
    EXPECT_TRUE(first.socketPath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    const QFile::Permissions permissions = QFileInfo(first.socketPath()).permissions();
    EXPECT_FALSE(permissions
                 & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                    | QFile::WriteOther | QFile::ExeOther));

    // Within one process too, a second claim sees the first.
    SingleInstance second(QStringLiteral("quorl-stale"));
    EXPECT_EQ(second.claim(), SingleInstance::Role::Secondary);
}

TEST(SingleInstance, AcceptsOnlyQuorlURLs)
{
    const struct
    {
        QByteArray line;
        bool accepted;
    } cases[]{
        {"quorl://auth/callback?code=abc&nonce=xyz", true},
        {"QUORL://auth/callback", false},
        {"quorl:open", true},
        {"quorl:", false},
        {"quorl", false},
        {"quorlx://auth", false},
        {"http://quorl/", false},
        {"quorl://a b", false},
        {"quorl://%zz", false},
        {"quorl://" + QByteArray(SingleInstance::maximumUrlLength, 'a'), false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.left(60).toStdString());
        EXPECT_EQ(SingleInstance::acceptedUrl(c.line).has_value(), c.accepted);
    }
}
