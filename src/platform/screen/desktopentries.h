#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

namespace quorl {

// The installed applications' desktop entries, looked up by a window's WM_CLASS class: first by
// StartupWMClass, then by the desktop file id, both without regard to case. Entries in earlier data
// folders (the person's own) win over later ones. Safe to use from several threads.
class DesktopEntries
{
public:
    struct Entry
    {
        QString name; // Name=, in the current language where the entry has it
        QString icon; // Icon=: a theme icon name or an absolute path
    };

    std::optional<Entry> find(const QString &wmClass);

private:
    void rescanIfChanged();
    void scan(const QString &folder, const QString &prefix, QHash<QString, Entry> &byId,
              QHash<QString, Entry> &byWmClass);

    QMutex m_mutex;
    QList<QPair<QString, QDateTime>> m_stamps;
    bool m_scanned = false;
    QHash<QString, Entry> m_byWmClass;
    QHash<QString, Entry> m_byId;
};

} // namespace quorl
