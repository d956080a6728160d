/*
 * Reads and writes the two-entry image archive. pack zips the data dump and then the root dump
 * from a folder. open finds the ZIP either as a bare file or behind the backup magic, and
 * readImages is the one reader that the checks and unpack share. readImages validates every
 * declared size before it reads any data, so a bad archive fails before progress starts and the
 * percentage always has a nonzero total. unpack stages both outputs in save files and commits them
 * only after both entries were read through.
 */
#include "flash/ImageArchive.h"

#include "core/Error.h"
#include "flash/BackupContainer.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <array>
#include <memory>

namespace {

struct Image
{
    QString name;
    const char* partition;
};

// Built once, on first use. The order fixes the entry index handed to sinks: 0 is the data dump
// and 1 the root dump, the same indexes unpack uses for its files array.
const std::array<Image, 2>& images()
{
    static const std::array<Image, 2> list{{
        {ImageArchive::dataEntry(), "data"},
        {ImageArchive::rootEntry(), "root"},
    }};
    return list;
}

} // namespace

ImageArchive::ImageArchive(QString path) : m_path(std::move(path)) {}

void ImageArchive::pack(const QString& folder, const QString& archivePath, const Progress& progress)
{
    // Nothing is written before commit: if addFile throws, the ZipArchive is destroyed and
    // discards what was added.
    ZipArchive archive = ZipArchive::create(archivePath);
    for (const Image& image : images())
        archive.addFile(image.name, QDir(folder).filePath(image.name));
    archive.commit(progress);
}

ZipArchive ImageArchive::open() const
{
    try {
        return ZipArchive::openForReading(m_path);
    } catch (const Error&) {
        // An older backup carries the archive behind its magic. Its offsets
        // may count from the start of the file (tried above) or from the end
        // of the magic.
        QFile file(m_path);
        // The bare throw rethrows the first error. A file that is neither a ZIP nor a container
        // therefore reports why the plain open failed, not a magic mismatch.
        if (!file.open(QIODevice::ReadOnly) || file.read(BackupContainer::MagicSize) != BackupContainer::MagicFBKP)
            throw;
        // Offsets now count from the end of the magic.
        return ZipArchive::openForReading(m_path, BackupContainer::MagicSize);
    }
}

void ImageArchive::readImages(const std::function<void(int entry, const char* data, qint64 size)>& sink,
                              const Progress& progress) const
{
    const ZipArchive archive = open();
    // First pass, over declared sizes only: a missing, oversized or empty entry is refused before
    // any data is read. A nonzero size for each entry also keeps total above zero for the division
    // below.
    qint64 total = 0;
    for (const Image& image : images()) {
        if (!archive.contains(image.name))
            throw Error(QStringLiteral("can't use image archive %1: it has no \"%2\"").arg(m_path, image.name));
        const qint64 size = archive.declaredSize(image.name);
        if (size > MaxImageSize)
            throw Error(QStringLiteral("can't use image archive %1: \"%2\" holds %3 bytes, more than any %4 "
                                       "partition (%5 bytes)")
                            .arg(m_path, image.name)
                            .arg(size)
                            .arg(QLatin1String(image.partition))
                            .arg(MaxImageSize));
        if (size == 0)
            throw Error(QStringLiteral("can't use image archive %1: \"%2\" is empty").arg(m_path, image.name));
        total += size;
    }
    qint64 done = 0;
    // Starts at -1 so that the first piece always reports.
    int last = -1;
    for (int i = 0; i < int(images().size()); i++) {
        const Image& image = images()[size_t(i)];
        const qint64 expected = archive.declaredSize(image.name);
        // The limit stops reading even if an entry's data runs past MaxImageSize despite its
        // declared size.
        const qint64 got = archive.readEntry(
            image.name,
            [&](const char* data, qint64 size) {
                if (sink)
                    sink(i, data, size);
                done += size;
                // The percentage covers both entries together. With a 1835008-byte data dump and a
                // 6291456-byte root dump, total is 8126464, and after the first 262144-byte piece
                // this is 26214400 / 8126464 = 3.
                const int percent = int(done * 100 / total);
                if (progress && percent != last) {
                    last = percent;
                    progress(percent);
                }
            },
            MaxImageSize);
        // readEntry returns only after libzip has checked the CRC and length; this compares the
        // bytes read with the size declared in the directory.
        if (got != expected)
            throw Error(QStringLiteral("can't use image archive %1: \"%2\" holds %3 bytes instead of %4")
                            .arg(m_path, image.name)
                            .arg(got)
                            .arg(expected));
    }
}

QString ImageArchive::checkFits(const FlashLayout& layout) const
{
    try {
        const ZipArchive archive = open();
        for (const Image& image : images()) {
            // Only the two known names reach this line, so any entry other than the data entry is
            // the root.
            const qint64 room = image.name == dataEntry() ? layout.data : layout.root;
            const qint64 size = archive.declaredSize(image.name);
            // A size equal to room still fits. A missing entry throws from declaredSize and comes
            // back as the caught message.
            if (size > room)
                return QStringLiteral("\"%1\" holds %2 bytes, more than the receiver's %3 partition (%4 bytes)")
                    .arg(image.name)
                    .arg(size)
                    .arg(QLatin1String(image.partition))
                    .arg(room);
        }
        return {};
    } catch (const Error& e) {
        return e.message();
    }
}

QString ImageArchive::checkImageArchive() const
{
    try {
        // An empty sink and an empty progress: the data is read only for its CRC, length and size
        // checks.
        readImages({}, {});
        return {};
    } catch (const Error& e) {
        return e.message();
    }
}

void ImageArchive::unpack(const QString& folder, const Progress& progress) const
{
    // Both files appear only when both were read whole: a restore must never
    // find one good image beside a stale or partial other.
    std::array<std::unique_ptr<QSaveFile>, 2> files;
    for (size_t i = 0; i < files.size(); i++) {
        const QString target = QDir(folder).filePath(images()[i].name);
        // Removing the old file first means a failed unpack leaves neither an old nor a new copy
        // at the target.
        QFile::remove(target);
        files[i] = std::make_unique<QSaveFile>(target);
        if (!files[i]->open(QIODevice::WriteOnly))
            throw Error(QStringLiteral("can't create %1: %2").arg(target, files[i]->errorString()));
    }
    // If readImages throws, the QSaveFiles are destroyed without a commit and their temporary
    // files are dropped.
    readImages(
        [&](int entry, const char* data, qint64 size) {
            QSaveFile& file = *files[size_t(entry)];
            if (file.write(data, size) != size)
                throw Error(QStringLiteral("can't write %1: %2").arg(file.fileName(), file.errorString()));
        },
        progress);
    for (size_t i = 0; i < files.size(); i++) {
        // When a later commit fails, the files already committed are removed, so both files exist
        // or neither does.
        if (!files[i]->commit()) {
            const QString error =
                QStringLiteral("can't write %1: %2").arg(files[i]->fileName(), files[i]->errorString());
            for (size_t j = 0; j < i; j++)
                QFile::remove(files[j]->fileName());
            throw Error(error);
        }
    }
}
