// The reference for the program's measurements: a bare Qt Widgets program that shows one 56 × 56
// frameless window, of the WM_CLASS class "Reference", until it is ended.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Reference"));
    QWidget window(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
    window.setFixedSize(56, 56);
    window.show();
    return app.exec();
}
