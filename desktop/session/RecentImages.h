#pragma once

#include <QString>
#include <QStringList>

// Recently flashed image files, newest first, at most eight.
class RecentImages
{
public:
    static constexpr int MaxCount = 8;

    // Puts path at the top. A path already listed (letter case ignored where
    // the file system ignores it) stays where it is; when the list is full
    // the oldest entry goes first.
    void add(const QString& path);
    void removeAt(int index);
    void clear() { m_paths.clear(); }

    const QStringList& paths() const { return m_paths; }
    // What the list box shows: the file name of each path, same order.
    QStringList fileNames() const;
    int size() const { return int(m_paths.size()); }
    bool isEmpty() const { return m_paths.isEmpty(); }

    // Both separators count: settings may come from the Windows version.
    static QString fileNamePart(const QString& path);

private:
    QStringList m_paths;
};
