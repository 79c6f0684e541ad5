// Not a check: the program's start time, memory and processor use, printed when QUORL_MEASURE is
// set, each beside the same figure of a bare Qt Widgets program with one 56 × 56 window measured
// in the same run.
#include "quorlprocessfixture.h"

#include "support/benchfigure.h"

#include <QElapsedTimer>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>

using namespace quorl;
using namespace quorl::test;

namespace {

// Resident memory of a process in megabytes, from /proc; not a number when it cannot be read.
double residentMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nan("");
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return std::nan("");
}

// Processor time a process used so far, user and system, in seconds; not a number when it cannot
// be read, so a difference of two failed reads is no figure either.
double processorSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nan("");
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold blanks, start at its closing bracket.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
}

void idle(std::chrono::milliseconds time)
{
    waitUntil([] { return false; }, time);
}

struct Usage
{
    double megabytes = 0;
    double cores = 0; // processor time over wall time
};

// Memory at the end of `time`, and the processor share over it, of each process.
std::pair<Usage, Usage> usageOver(qint64 first, qint64 second, std::chrono::seconds time)
{
    const double before[] = {processorSeconds(first), processorSeconds(second)};
    QElapsedTimer wall;
    wall.start();
    idle(time);
    const double seconds = wall.elapsed() / 1000.0;
    return {{residentMegabytes(first), (processorSeconds(first) - before[0]) / seconds},
            {residentMegabytes(second), (processorSeconds(second) - before[1]) / seconds}};
}

class QuorlMeasureTest : public QuorlProcessTest
{
protected:
    local::LocalService::Options serviceOptions() const override
    {
        local::LocalService::Options options = quickService();
        options.matchDelay = 1s;
        options.partnerJoins = true;
        options.partner.share = QSize(1920, 1080);
        options.partner.fps = 15;
        return options;
    }

    // Milliseconds from the start of a process until its 56 × 56 window is mapped; the process
    // is ended afterwards.
    double startToWindow(const QString &program, const QString &windowClass)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        process.setProcessEnvironment(desktopEnvironment());
        const auto mapped = [&] {
            const QList<X11Desktop::Window> windows = m_desktop.viewableWindows(windowClass);
            return std::any_of(windows.begin(), windows.end(), [](const auto &window) {
                return window.geometry.size() == QSize(56, 56);
            });
        };
        QElapsedTimer clock;
        clock.start();
        process.start(program);
        double elapsed = -1;
        while (clock.elapsed() < 20000) {
            if (mapped()) {
                elapsed = clock.nsecsElapsed() / 1e6;
                break;
            }
            QThread::usleep(500);
        }
        process.terminate();
        process.waitForFinished();
        // The next start must find no window of this one.
        waitUntil([&] { return !mapped(); });
        return elapsed;
    }

    X11Desktop m_desktop;
};

TEST_F(QuorlMeasureTest, MeasuresStartMemoryAndProcessorBesideABareQtWindow)
{
    if (qEnvironmentVariableIsEmpty("QUORL_MEASURE"))
        GTEST_SKIP() << "set QUORL_MEASURE=1 to measure";
    const QString reference = QStringLiteral(QUORL_REFERENCE_WINDOW);

    // Start: the first start of each, then the median of five more.
    std::vector<double> quorlStarts;
    std::vector<double> referenceStarts;
    for (int run = 0; run < 6; ++run) {
        quorlStarts.push_back(startToWindow(QStringLiteral(QUORL_BINARY), "Quorl"));
        referenceStarts.push_back(startToWindow(reference, "Reference"));
    }
    for (const std::vector<double> *starts : {&quorlStarts, &referenceStarts})
        ASSERT_TRUE(std::none_of(starts->begin(), starts->end(), [](double ms) { return ms < 0; }))
            << "a start showed no window within 20 s";
    const auto median = [](std::vector<double> values) {
        values.erase(values.begin());
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };

    // Idle: signed in with the channel online, 30 s, then 60 s more for the processor.
    storeSignIn(*service);
    QProcess &quorl = start();
    QProcess referenceProcess;
    referenceProcess.start(reference);
    ASSERT_TRUE(serviceLogged("channel open (sign-in 1)"));
    idle(30s);
    const double quorlIdleMemory = residentMegabytes(quorl.processId());
    const double referenceIdleMemory = residentMegabytes(referenceProcess.processId());
    const auto [quorlIdle, referenceIdle]
        = usageOver(quorl.processId(), referenceProcess.processId(), 60s);

    // A session as the seeker, with the partner sharing 1080p at 15 frames a second.
    APIClient api(service->baseUrl());
    runTask(api.createRequest(QStringLiteral("Measuring a session with a full HD share"),
                              QStringLiteral("human")));
    ASSERT_TRUE(serviceLogged("shares a moving test pattern, 1920×1080"));
    idle(10s);
    const auto [quorlSession, referenceSession]
        = usageOver(quorl.processId(), referenceProcess.processId(), 30s);

    ::kill(pid_t(quorl.processId()), SIGTERM);
    EXPECT_EQ(finished(quorl), 0);
    referenceProcess.terminate();
    referenceProcess.waitForFinished();

    const QString ms = QStringLiteral("ms");
    const QString mb = QStringLiteral("MB");
    const QString bare = QStringLiteral("a bare Qt window");
    printFigure(u"quorl: first start to the 56x56 window mapped"_qs, quorlStarts.front(), ms, bare,
                referenceStarts.front());
    printFigure(u"quorl: start to the window mapped, median of 5"_qs, median(quorlStarts), ms, bare,
                median(referenceStarts), u"< 300 ms"_qs);
    printFigure(u"quorl: resident, signed in, idle 30 s"_qs, quorlIdleMemory, mb, bare,
                referenceIdleMemory, u"< 60 MB"_qs);
    printFigure(u"quorl: processor over 60 s idle"_qs, quorlIdle.cores * 100, u"% of a core"_qs,
                bare, referenceIdle.cores * 100, u"< 0.1 %"_qs);
    printFigure(u"quorl: resident in a session receiving 1080p15"_qs, quorlSession.megabytes, mb,
                bare, referenceSession.megabytes);
    printFigure(u"quorl: processor in a session receiving 1080p15"_qs, quorlSession.cores * 100,
                u"% of a core"_qs, bare, referenceSession.cores * 100, u"< 50 %"_qs);
}

} // namespace
