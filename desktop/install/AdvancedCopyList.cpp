/*
 * Reads and writes the list of carried-over paths as CR LF text: a fixed two-line head, then one
 * line per item, "1 " or "0 " followed by the path. It also checks single item paths before they
 * are copied into an image. parse skips the head without reading it. save goes through serialize
 * and QSaveFile, so the list on disk is replaced whole or not at all. problem works on the copied
 * form of an item, the one with trailing slashes removed, and compares it with the image folder.
 */
#include "install/AdvancedCopyList.h"

#include "core/Error.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

const QByteArray header = "Brindlewick Advanced VuzovOroz init file";
const QByteArray version = "version=1.0";
constexpr int LineLimit = 200;

} // namespace

QList<AdvancedCopyItem> AdvancedCopyList::parse(const QByteArray& text)
{
    QList<AdvancedCopyItem> items;
    const QList<QByteArray> lines = text.split('\n');
    // Starts at the third line. The head lines are never compared with header or version, so a
    // file with other first lines still parses, and text with fewer than three lines gives an
    // empty list.
    for (qsizetype i = 2; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        // The cut counts bytes, not characters, and comes before the check, so a longer line is
        // shortened rather than dropped.
        line.truncate(LineLimit);
        if (line.isEmpty() || (line[0] != '0' && line[0] != '1'))
            continue;
        // mid(2) drops the flag and whatever character follows it: "0 /var/x" gives path "/var/x",
        // not ticked; a bare "1" gives an empty ticked path.
        items.append({QString::fromUtf8(line.mid(2)), line[0] == '1'});
    }
    return items;
}

QByteArray AdvancedCopyList::serialize(const QList<AdvancedCopyItem>& items)
{
    QByteArray out = header + "\r\n" + version + "\r\n";
    for (const AdvancedCopyItem& item : items)
        out += QByteArray(item.checked ? "1 " : "0 ") + item.path.toUtf8() + "\r\n";
    return out;
}

std::optional<QList<AdvancedCopyItem>> AdvancedCopyList::load(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives nullopt, which callers can tell apart from a readable
    // file that holds no items.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(file.readAll());
}

void AdvancedCopyList::save(const QString& path, const QList<AdvancedCopyItem>& items)
{
    // Written beside and renamed: a full disk leaves the old list.
    QSaveFile file(path);
    const QByteArray bytes = serialize(items);
    // A short write counts as a failure too. Only commit() replaces the old file; when any step
    // fails, the uncommitted QSaveFile is discarded.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Error(QStringLiteral("can't save %1: %2").arg(path, file.errorString()));
}

QString AdvancedCopyList::normalized(const QString& typed)
{
    // "var/x" becomes "/var/x"; an empty string becomes "/", which problem then refuses.
    return typed.startsWith(u'/') ? typed : u'/' + typed;
}

QString AdvancedCopyList::copied(const QString& item)
{
    QString path = item;
    // The size check keeps a lone slash: "///" ends as "/", "/var/x//" as "/var/x".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QString AdvancedCopyList::problem(const QString& item, const QString& imageDir)
{
    const QString path = copied(item);
    if (path.isEmpty() || path == QLatin1String("/"))
        return QStringLiteral("the whole receiver can't be copied into an image");
    if (!path.startsWith(u'/'))
        return QStringLiteral("not a full path");
    for (QChar c : path)
        if (c < u' ' || c == QChar(0x7f))
            return QStringLiteral("it holds a control character");
    // cleanPath folds "." and "..", so "/a/.." counts as "/". A folder holds the image only on a
    // whole path part: with the image at "/media/hdd/kxpro/x", the item "/media/hdd" is refused
    // but "/media/hd" passes.
    const QString dir = QDir::cleanPath(imageDir), folder = QDir::cleanPath(path);
    if (folder == QLatin1String("/") || dir == folder || dir.startsWith(folder + u'/'))
        return QStringLiteral("it holds the new image itself");
    return {};
}
