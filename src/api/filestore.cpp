#include "api/filestore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace quorl::FileStore {

namespace {

constexpr auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

// QDir::mkpath takes no permissions, so each missing folder is made here, outermost first.
void makeFolder(const QString &folder)
{
    if (QFileInfo::exists(folder))
        return;
    const QString parent = QFileInfo(folder).path();
    if (parent != folder)
        makeFolder(parent);
    QDir().mkdir(folder, ownerOnly | QFile::ExeOwner);
}

} // namespace

QString path()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return {};
    const QString folder = data + QStringLiteral("/Quorl");
    makeFolder(folder);
    // It holds the tokens: a folder made earlier with a wider mode is narrowed too.
    QFile::setPermissions(folder, ownerOnly | QFile::ExeOwner);
    return folder + QStringLiteral("/tokens.json");
}

QMap<QString, QString> load()
{
    QFile file(path());
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    QMap<QString, QString> tokens;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return {};
        tokens.insert(it.key(), it.value().toString());
    }
    return tokens;
}

void save(const QMap<QString, QString> &tokens)
{
    const QString target = path();
    if (target.isEmpty())
        return;
    QJsonObject object;
    for (auto it = tokens.begin(); it != tokens.end(); ++it)
        object.insert(it.key(), it.value());
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // The new file starts with the umask's mode (or the old file's); narrow it before any byte
    // of a token is in it.
    if (!file.setPermissions(ownerOnly)) {
        file.cancelWriting();
        return;
    }
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    file.commit();
}

} // namespace quorl::FileStore
