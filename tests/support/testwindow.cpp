#include "support/testwindow.h"

#include <stdexcept>

namespace quorl::test {

namespace {

constexpr int startMs = 10000;

} // namespace

TestWindow::TestWindow(const QStringList &options)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(QUORL_TEST_WINDOW), options);
    if (!m_process.waitForStarted(startMs))
        throw std::runtime_error("the test window program did not start");
    const QString line = readLine();
    if (!line.startsWith(u"ready "))
        throw std::runtime_error("the test window did not come up: " + line.toStdString());
    m_id = line.mid(6).toUInt();
}

TestWindow::~TestWindow()
{
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(startMs)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

void TestWindow::send(const QString &command)
{
    m_process.write((command + u'\n').toUtf8());
    if (readLine() != u"ok")
        throw std::runtime_error("the test window did not take: " + command.toStdString());
}

QString TestWindow::readLine()
{
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(startMs))
            return QString();
    }
    return QString::fromUtf8(m_process.readLine()).trimmed();
}

} // namespace quorl::test
