#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct zip;

// One ZIP archive through libzip, for reading or for writing. A written
// archive exists only after commit(): until then libzip works on a temporary
// file, and an archive that is never committed is discarded, so an error
// never leaves a half-written archive behind. Errors throw Error.
class ZipArchive
{
public:
    using Progress = std::function<void(int percent)>;
    // Gets each piece of an entry's data as it is read.
    using Sink = std::function<void(const char* data, qint64 size)>;

    // start: where the archive begins inside the file; what comes before it
    // (a magic, say) is not part of the archive.
    static ZipArchive openForReading(const QString& path, qint64 start = 0);
    // An empty archive at path; an older file there is replaced on commit().
    static ZipArchive create(const QString& path);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    const QString& path() const { return m_path; }

    // Writing: adds the file at sourcePath under entryName (no folders),
    // deflated at the highest level. The file is read on commit().
    void addFile(const QString& entryName, const QString& sourcePath);
    // Writes the archive; progress gets 0..100 over the whole archive.
    void commit(const Progress& progress = {});

    // Reading.
    QStringList entryNames() const;
    bool contains(const QString& entryName) const;
    // The size the archive states for the entry's data.
    qint64 declaredSize(const QString& entryName) const;
    // Reads the entry to its end, checking its CRC there. Stops with an
    // error once more than limit bytes came out (-1: no limit), so a header
    // that lies about the size can't make the reader run on.
    qint64 readEntry(const QString& entryName, const Sink& sink, qint64 limit = -1) const;

private:
    struct Discard
    {
        void operator()(zip* archive) const;
    };

    ZipArchive(std::unique_ptr<zip, Discard> archive, QString path);
    qint64 indexOf(const QString& entryName) const;
    [[noreturn]] void fail(const QString& what, const QString& reason) const;

    std::unique_ptr<zip, Discard> m_zip;
    QString m_path;
};
