/*
 * Resolves a payload name to one file, the user's folder ahead of the built-in resources under
 * ":/payloads/", and reads or copies it. contains, read and writeTo all go through the same
 * lookup, so they agree on which copy is used.
 */
#include "session/PayloadStore.h"

#include "core/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

PayloadStore::PayloadStore(QString folder) : m_folder(std::move(folder)) {}

QString PayloadStore::defaultFolder()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("payloads"));
}

QString PayloadStore::folderFile(const QString& name) const
{
    // Names are plain words; anything with a path in it is no payload name.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.startsWith('.'))
        return {};
    const QString path = QDir(m_folder).filePath(name);
    // A folder of that name doesn't count as the payload.
    return QFileInfo(path).isFile() ? path : QString();
}

QString PayloadStore::builtInFile(const QString& name)
{
    const QString path = QStringLiteral(":/payloads/") + name;
    return QFileInfo(path).isFile() ? path : QString();
}

bool PayloadStore::contains(const QString& name) const
{
    return !folderFile(name).isEmpty() || !builtInFile(name).isEmpty();
}

QByteArray PayloadStore::read(const QString& name) const
{
    QString path = folderFile(name);
    if (path.isEmpty())
        path = builtInFile(name);
    if (path.isEmpty())
        throw Error(QStringLiteral("can't find payload %1: supply a file named %1 in %2")
                        .arg(name, QDir::toNativeSeparators(m_folder)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("can't read payload %1 from %2: %3").arg(name, path, file.errorString()));
    return file.readAll();
}

void PayloadStore::writeTo(const QString& name, const QString& path) const
{
    const QByteArray bytes = read(name);
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failed write
    // leaves any earlier file at path unchanged.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw Error(QStringLiteral("can't write payload %1 to %2: %3")
                        .arg(name, QDir::toNativeSeparators(path), out.errorString()));
}
