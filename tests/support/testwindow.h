#pragma once

#include <QProcess>
#include <QStringList>

namespace quorl::test {

// One window of the test window program (tests/support/testwindowmain.cpp), in a process of its
// own so it is a different X client with a different process id. Needs a running X server.
class TestWindow
{
public:
    // Starts the program with these options and waits until its window is on screen; throws
    // std::runtime_error when it does not come up.
    explicit TestWindow(const QStringList &options = {});
    ~TestWindow();
    TestWindow(const TestWindow &) = delete;
    TestWindow &operator=(const TestWindow &) = delete;

    quint32 id() const { return m_id; }
    qint64 processId() const { return m_process.processId(); }
    // Sends one command ("color ff0000", "resize 300 200", "destroy"…) and waits until the X
    // server has taken it.
    void send(const QString &command);

private:
    QString readLine();

    QProcess m_process;
    quint32 m_id = 0;
};

} // namespace quorl::test
