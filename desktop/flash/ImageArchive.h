#pragma once

#include "flash/FlashLayout.h"
#include "flash/ZipArchive.h"

#include <QString>

#include <functional>

// The image archive of a flash backup: one ZIP with the dumps of the data
// partition as "jimg" and of the root partition as "cimg". It is either the
// staged "kxzimage.tmp" of a container or, for an older "BRINDLEWICK FBKP"
// backup, the backup file itself with the ZIP behind the magic.
class ImageArchive
{
public:
    // The standard partitions; a receiver may have bigger ones (FlashLayout).
    static constexpr qint64 DataPartitionSize = 1835008; // 0x1C0000
    static constexpr qint64 RootPartitionSize = 6291456; // 0x600000
    // No partition of these receivers holds more: an entry that does is no
    // dump, and reading stops there.
    static constexpr qint64 MaxImageSize = 32 * 1024 * 1024;
    static QString dataEntry() { return QStringLiteral("jimg"); }
    static QString rootEntry() { return QStringLiteral("cimg"); }

    using Progress = std::function<void(int percent)>;

    // Packs "jimg" and then "cimg" from folder into archivePath (deflate at
    // the highest level, bare entry names); progress gets 0..100. Throws
    // Error; on failure no archive is left at archivePath.
    static void pack(const QString& folder, const QString& archivePath, const Progress& progress = {});

    explicit ImageArchive(QString path);

    // Whether the archive is sound: both entries present, each read to its
    // end with a good CRC, no larger than MaxImageSize and not empty (a dump
    // always holds the whole partition). Empty when it is, else the reason.
    // Reads the whole archive; run it before the receiver is touched.
    QString checkImageArchive() const;
    // Whether "jimg" and "cimg" fit the partitions of layout, by their sizes
    // in the archive (checked by checkImageArchive). Empty when they do.
    QString checkFits(const FlashLayout& layout) const;

    // Writes "jimg" and "cimg" into folder, with the same checks. Throws
    // Error; then neither file is left in folder.
    void unpack(const QString& folder, const Progress& progress = {}) const;

private:
    ZipArchive open() const;
    // Reads both entries, handing each entry's data to sink.
    void readImages(const std::function<void(int entry, const char* data, qint64 size)>& sink,
                    const Progress& progress) const;

    QString m_path;
};
