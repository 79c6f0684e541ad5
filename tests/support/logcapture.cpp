#include "support/logcapture.h"

#include <QMutex>

namespace quorl::test {

namespace {

QMutex mutex;
QList<LogCapture::Line> captured;

void collect(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    const QMutexLocker lock(&mutex);
    captured.append({QString::fromUtf8(context.category), text});
}

} // namespace

LogCapture::LogCapture()
{
    const QMutexLocker lock(&mutex);
    captured.clear();
    m_previous = qInstallMessageHandler(collect);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

QList<LogCapture::Line> LogCapture::lines() const
{
    const QMutexLocker lock(&mutex);
    return captured;
}

} // namespace quorl::test
