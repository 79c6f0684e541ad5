#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout)
        << "Quorl: the service client is built; the desktop interface is not yet.\n";
    return 0;
}
