#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Far beyond a healthy answer (tens of milliseconds) and far below a prompt nobody answers.
constexpr int deadlineMs = 10000;

// A session bus on which nothing owns or can be activated as the Secret Service.
constexpr char emptyBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

QProcessEnvironment withoutSession()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

// Runs the probe program and returns its answer; fails the test when it outlives the deadline.
QString probe(const QString &program, const QStringList &arguments,
              const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(deadlineMs)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "the probe did not answer within " << deadlineMs << " ms";
        return {};
    }
    EXPECT_EQ(process.exitCode(), 0);
    std::printf("probe answered in %lld ms\n", static_cast<long long>(clock.elapsed()));
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

TEST(SecretServiceProbe, AnswersKeychainOnlyForAnUnlockedDefaultCollection)
{
    const struct
    {
        const char *keyring;
        const char *answer;
    } cases[] = {{"unlocked", "usable"}, {"locked", "unusable"}, {"none", "unusable"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keyring);
        QProcessEnvironment environment = withoutSession();
        environment.insert(QStringLiteral("QUORL_TEST_KEYRING"), QString::fromLatin1(c.keyring));
        EXPECT_EQ(probe(QStringLiteral(SECRET_RUNNER), {QStringLiteral(SECRET_PROBE)}, environment),
                  QString::fromLatin1(c.answer));
    }
}

TEST(SecretServiceProbe, AnswersFileWithoutASessionBus)
{
    const QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QProcessEnvironment environment = withoutSession();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());

    EXPECT_EQ(probe(QStringLiteral(SECRET_PROBE), {}, environment), QStringLiteral("unusable"));
}

TEST(SecretServiceProbe, AnswersFileWhenNoProviderIsOnTheBus)
{
    const QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString config = scratch.filePath(QStringLiteral("bus.conf"));
    {
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString::fromLatin1(emptyBusConfig).arg(scratch.path()).toUtf8());
    }
    QProcess bus;
    bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
               QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus.waitForStarted());
    while (!bus.canReadLine() && bus.waitForReadyRead(deadlineMs)) { }
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());

    QProcessEnvironment environment = withoutSession();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    EXPECT_EQ(probe(QStringLiteral(SECRET_PROBE), {}, environment), QStringLiteral("unusable"));

    bus.terminate();
    bus.waitForFinished();
}

} // namespace
