// The shared photo loader goes while the application object is still whole: its network manager's
// thread could otherwise deliver an event to an application already going. Runs as a program of
// its own, as it ends its application object; exits 0 when that held.

#include "widgets/photoloader.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    static bool applicationWhole = false;
    static bool gone = false;
    {
        QCoreApplication app(argc, argv);
        QObject::connect(&quorl::PhotoLoader::shared(), &QObject::destroyed, [] {
            gone = true;
            applicationWhole = QCoreApplication::instance() != nullptr;
        });
    }
    if (!gone || !applicationWhole) {
        std::printf("the shared photo loader went %s\n",
                    gone ? "after the application object" : "never");
        return 1;
    }
    return 0;
}
