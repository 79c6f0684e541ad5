#include "platform/screen/desktopentries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

namespace quorl {

namespace {

QString unescape(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        out += next == u's' ? QChar(u' ')
            : next == u'n'  ? QChar(u'\n')
            : next == u't'  ? QChar(u'\t')
            : next == u'r'  ? QChar(u'\r')
                            : next;
    }
    return out;
}

struct Parsed
{
    DesktopEntries::Entry entry;
    QString wmClass;
    bool hidden = false;
};

// Reads the [Desktop Entry] group: Name (localised), Icon, StartupWMClass, Hidden.
Parsed parse(const QString &path)
{
    Parsed parsed;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return parsed;
    const QString language = QLocale().name();            // e.g. de_DE
    const QString shortLanguage = language.section(u'_', 0, 0); // de
    int nameRank = 0;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            if (inGroup)
                break;
            inGroup = line == u"[Desktop Entry]";
            continue;
        }
        if (!inGroup || line.startsWith(u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = unescape(line.mid(eq + 1).trimmed());
        if (key == u"Name" && nameRank < 1) {
            parsed.entry.name = value;
            nameRank = 1;
        } else if (key == QStringLiteral("Name[%1]").arg(shortLanguage) && nameRank < 2) {
            parsed.entry.name = value;
            nameRank = 2;
        } else if (key == QStringLiteral("Name[%1]").arg(language)) {
            parsed.entry.name = value;
            nameRank = 3;
        } else if (key == u"Icon") {
            parsed.entry.icon = value;
        } else if (key == u"StartupWMClass") {
            parsed.wmClass = value;
        } else if (key == u"Hidden") {
            parsed.hidden = value == u"true";
        }
    }
    return parsed;
}

QList<QPair<QString, QDateTime>> folderStamps()
{
    QList<QPair<QString, QDateTime>> stamps;
    for (const QString &folder :
         QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
        stamps.append({folder, QFileInfo(folder).lastModified()});
    return stamps;
}

} // namespace

std::optional<DesktopEntries::Entry> DesktopEntries::find(const QString &wmClass)
{
    if (wmClass.isEmpty())
        return std::nullopt;
    QMutexLocker lock(&m_mutex);
    rescanIfChanged();
    const QString key = wmClass.toLower();
    if (auto it = m_byWmClass.constFind(key); it != m_byWmClass.constEnd())
        return *it;
    // A hidden entry keeps its id from the entries behind it, but names nothing.
    if (auto it = m_byId.constFind(key); it != m_byId.constEnd() && !it->name.isEmpty())
        return *it;
    return std::nullopt;
}

void DesktopEntries::rescanIfChanged()
{
    auto stamps = folderStamps();
    if (m_scanned && stamps == m_stamps)
        return;
    m_stamps = std::move(stamps);
    m_scanned = true;
    m_byId.clear();
    m_byWmClass.clear();
    for (const auto &[folder, stamp] : m_stamps)
        scan(folder, QString(), m_byId, m_byWmClass);
}

void DesktopEntries::scan(const QString &folder, const QString &prefix,
                          QHash<QString, Entry> &byId, QHash<QString, Entry> &byWmClass)
{
    const QDir dir(folder);
    for (const QFileInfo &info :
         dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (info.isDir()) {
            // A file in a subfolder has the subfolder in its id: kde/foo.desktop is kde-foo.
            scan(info.filePath(), prefix + info.fileName() + u'-', byId, byWmClass);
            continue;
        }
        if (info.suffix() != u"desktop")
            continue;
        const QString id = (prefix + info.completeBaseName()).toLower();
        // The first folder that has an id decides it, also when it hides the entry.
        if (byId.contains(id))
            continue;
        const Parsed parsed = parse(info.filePath());
        if (parsed.hidden || parsed.entry.name.isEmpty()) {
            byId.insert(id, Entry{});
            continue;
        }
        byId.insert(id, parsed.entry);
        if (!parsed.wmClass.isEmpty() && !byWmClass.contains(parsed.wmClass.toLower()))
            byWmClass.insert(parsed.wmClass.toLower(), parsed.entry);
    }
}

} // namespace quorl
