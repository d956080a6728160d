/*
 * Keeps recently used image paths in a QStringList, newest first and capped at MaxCount. fileNames
 * maps each path through fileNamePart, so the list box rows line up index for index with paths().
 */
#include "session/RecentImages.h"

namespace {

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity fileNameCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity fileNameCase = Qt::CaseSensitive;
#endif

} // namespace

void RecentImages::add(const QString& path)
{
    if (m_paths.contains(path, fileNameCase))
        return;
    // With eight entries already listed, resize(7) drops the oldest one, so the prepend that
    // follows leaves the list at exactly MaxCount.
    if (m_paths.size() >= MaxCount)
        m_paths.resize(MaxCount - 1);
    m_paths.prepend(path);
}

void RecentImages::removeAt(int index)
{
    if (index >= 0 && index < m_paths.size())
        m_paths.removeAt(index);
}

QStringList RecentImages::fileNames() const
{
    QStringList names;
    for (const QString& path : m_paths)
        names += fileNamePart(path);
    return names;
}

QString RecentImages::fileNamePart(const QString& path)
{
    // lastIndexOf returns -1 for a missing separator, so a bare name gives cut -1 and mid(0) keeps
    // all of it. "C:\img\a.nfi" cuts at 6 and gives "a.nfi".
    const qsizetype cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}
