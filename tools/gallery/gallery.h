#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace quorl::gallery {

// Renders views to PNG files, each in a light and a dark palette, so the look of the whole
// interface can be checked at a glance. A page builds one view in one state; it is built anew
// for each palette, after the palette is set, and deleted once it is drawn.
class Gallery
{
public:
    using Page = std::function<QWidget *()>;

    void add(const QString &name, Page page);

    // Writes "<name>-light.png" and "<name>-dark.png" for every page into `folder`; returns the
    // files written, or an empty list when one could not be.
    QStringList render(const QString &folder) const;

    // Runs the event loop until `ready` holds or `timeout` passes, for pages that wait on
    // something (a photo download) before they can be drawn.
    static bool waitUntil(const std::function<bool()> &ready,
                          QDeadlineTimer timeout = QDeadlineTimer(5000));

private:
    struct Entry
    {
        QString name;
        Page page;
    };
    QList<Entry> m_pages;
};

} // namespace quorl::gallery
