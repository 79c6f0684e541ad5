// A window over the whole screen that keeps drawing the wall clock (see clockpattern.h), for
// measuring how late a shared screen reaches the partner. Prints "ready" once it is shown and
// runs until its standard input closes.

#include "clockpattern.h"

#include <QApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

class ClockWindow : public QWidget
{
public:
    ClockWindow()
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(screen()->geometry());
        connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::repaint));
        m_timer.start(4);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        quorl::test::ClockPattern::draw(painter, quorl::test::ClockPattern::now());
    }

private:
    QTimer m_timer;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ClockWindow window;
    window.show();
    QTimer::singleShot(500, [] {
        std::puts("ready");
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
