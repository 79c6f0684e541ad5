// Renders every view of the interface, in each of its states and in a light and a dark palette,
// to PNG files:  gallery <folder> [desktop font size in points, 10 by default]
#include "gallery.h"
#include "kitpages.h"
#include "panelpages.h"
#include "pickerpages.h"
#include "avatarpages.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>
#include <QTextStream>

namespace {

QtMessageHandler defaultHandler = nullptr;

// The offscreen platform complains about every window that has size limits; nothing to act on.
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.contains(QLatin1String("does not support propagateSizeHints")))
        defaultHandler(type, context, message);
}

} // namespace

int main(int argc, char *argv[])
{
    defaultHandler = qInstallMessageHandler(quietHandler);
    // Offscreen unless told otherwise, at twice the size so details can be checked.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    bool sized = true;
    const qreal pointSize = arguments.size() == 3 ? arguments.at(2).toDouble(&sized) : 10;
    if (arguments.size() < 2 || arguments.size() > 3 || !sized || pointSize <= 0) {
        QTextStream(stderr) << "usage: gallery <folder> [font size in points]\n";
        return 2;
    }
    // One style and font size everywhere, so pictures from two machines compare; larger desktop
    // fonts are tried by giving their size.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font = QApplication::font();
    font.setPointSizeF(pointSize);
    QApplication::setFont(font);

    quorl::gallery::Gallery gallery;
    quorl::gallery::addKitPages(gallery);
    quorl::gallery::addPanelPages(gallery);
    quorl::gallery::addPickerPages(gallery);
    quorl::gallery::addAvatarPages(gallery);

    const QStringList written = gallery.render(app.arguments().at(1));
    if (written.isEmpty())
        return 1;
    QTextStream(stdout) << "gallery: wrote " << written.size() << " pictures to "
                        << app.arguments().at(1) << '\n';
    return 0;
}
