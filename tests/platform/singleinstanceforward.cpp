// A second Quorl process in miniature: singleinstance_forward <name> <url>...
// Exits 0 when it handed the URLs over, 1 when that failed, 3 when no instance was running.
#include "platform/desktop/singleinstance.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return 2;
    quorl::SingleInstance instance(arguments.takeFirst());
    if (instance.claim() == quorl::SingleInstance::Role::Primary)
        return 3;
    return instance.forward(arguments) ? 0 : 1;
}
