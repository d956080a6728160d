/*
 * Writes and reads .kx2 backups by streaming staged ZIP files into and out of tagged chunks.
 * Writing puts the header, an optional info chunk, the image chunk and the end tag into a
 * QSaveFile; only a committed file replaces the target, and the staged archives are deleted
 * afterwards. Reading first clears stale staged files, then loops over tag and length pairs,
 * copying each chunk to its staged name. The first problem stops the loop and removes the partial
 * image archive. An info chunk is unpacked as soon as it is copied, so the caller's card callback
 * runs before the image chunk is read, and both directions let the event loop run between pieces.
 */
#include "flash/BackupContainer.h"

#include "core/DebugLog.h"
#include "core/Error.h"
#include "flash/ZipArchive.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <limits>
#include <memory>

namespace {

// Every tag is exactly four bytes, which is what ReadKX2file reads for each one.
const QByteArray TagInfo = QByteArrayLiteral("KX01");
const QByteArray TagImage = QByteArrayLiteral("KXFF");
const QByteArray TagEnd = QByteArrayLiteral("KXND");

// Pieces as large as these keep the window responsive between them.
constexpr qint64 WritePiece = 1000000;
constexpr qint64 ReadPiece = 100000;

// With no QCoreApplication there are no events to process, so nothing happens.
void pump()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

// Lengths and the header size are stored little-endian whatever the host order; e.g. 300 becomes
// the bytes 2C 01 00 00.
QByteArray int32le(qint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<qint32>(value, bytes.data());
    return bytes;
}

} // namespace

// The trailing slash is added once so stagedPath can join by plain concatenation; e.g. /tmp/run1
// becomes /tmp/run1/.
BackupContainer::BackupContainer(QString systemTempPath) : m_systemTempPath(std::move(systemTempPath))
{
    if (!m_systemTempPath.isEmpty() && !m_systemTempPath.endsWith('/'))
        m_systemTempPath += '/';
}

QString BackupContainer::stagedPath(const QString& name) const
{
    // Without a folder nothing can be staged: no file under an empty name opens.
    return m_systemTempPath.isEmpty() ? QString() : m_systemTempPath + name;
}

// A missing file is no problem: QFile::remove then just returns false.
void BackupContainer::removeStaged(const QStringList& names) const
{
    for (const QString& name : names)
        QFile::remove(stagedPath(name));
}

void BackupContainer::setBackupName(const QString& name)
{
    // Image names are short ASCII; a longer name keeps its first 32 bytes.
    BackupName = QByteArray(NameSize, '\0');
    // toLatin1 turns characters Latin-1 lacks into '?'. A 40-byte name keeps 32 bytes with no
    // terminating zero, and a 5-byte name leaves 27 zero bytes after it.
    const QByteArray bytes = name.toLatin1().left(NameSize);
    BackupName.replace(0, bytes.size(), bytes);
}

QString BackupContainer::nameFromField(const QByteArray& field)
{
    const QByteArray bytes = field.left(NameSize);
    // A field with no zero byte is read as a full 32-byte name.
    const qsizetype zero = bytes.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? bytes : bytes.left(zero));
}

std::optional<BackupContainer::Header> BackupContainer::readHeader(QIODevice& file)
{
    const QByteArray bytes = file.read(HeaderSize);
    // After a short read the device stays wherever the read stopped.
    if (bytes.size() != HeaderSize)
        return std::nullopt;
    Header header;
    header.magic = bytes.left(MagicSize);
    header.name = nameFromField(bytes.mid(MagicSize, NameSize));
    // The size is the last four bytes: 16 magic + 32 name = offset 48, and 48 + 4 = HeaderSize.
    header.size = qFromLittleEndian<qint32>(bytes.constData() + MagicSize + NameSize);
    return header;
}

void BackupContainer::writeChunk(QSaveFile& out, const QByteArray& tag, const QString& stagedFile)
{
    QFile in(stagedFile);
    if (!in.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("can't open %1: %2").arg(stagedFile, in.errorString()));
    // The length is taken before copying, so a staged file that shrinks meanwhile ends in the
    // "ends early" error rather than a wrong length.
    const qint64 length = in.size();
    // The length field is a signed 32-bit value, so a file over 2147483647 bytes is refused before
    // its tag is written.
    if (length > std::numeric_limits<qint32>::max())
        throw Error(QStringLiteral("can't write backup %1: %2 holds %3 bytes, more than a chunk can")
                        .arg(out.fileName(), stagedFile)
                        .arg(length));
    if (out.write(tag) != tag.size() || out.write(int32le(qint32(length))) != 4)
        throw Error(QStringLiteral("can't write backup %1: %2").arg(out.fileName(), out.errorString()));
    std::unique_ptr<char[]> buffer(new char[WritePiece]);
    // E.g. 2500000 bytes are copied as 1000000, 1000000 and 500000.
    for (qint64 left = length; left > 0;) {
        const qint64 n = in.read(buffer.get(), std::min(left, WritePiece));
        if (n <= 0)
            throw Error(QStringLiteral("can't read %1: it ends %2 bytes early").arg(stagedFile).arg(left));
        if (out.write(buffer.get(), n) != n)
            throw Error(QStringLiteral("can't write backup %1: %2").arg(out.fileName(), out.errorString()));
        left -= n;
        pump();
    }
}

void BackupContainer::BuildKX2file(const QString& path)
{
    // A magic or name of another length would shift every later offset, so it is refused.
    if (BackupMagic.size() != MagicSize || BackupName.size() != NameSize)
        throw Error(QStringLiteral("can't write backup %1: the header fields have the wrong sizes").arg(path));
    const QString image = stagedPath(imageStageName());
    const QString info = stagedPath(infoStageName());
    // The info card may be missing, but the image archive may not.
    if (!QFile::exists(image))
        throw Error(QStringLiteral("can't write backup %1: no image archive %2").arg(path, image));

    // A backup that stops half-way must not look like one: the file takes
    // its name only once it is complete.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("can't create backup %1: %2").arg(path, out.errorString()));
    if (out.write(BackupMagic) != MagicSize || out.write(BackupName) != NameSize || out.write(int32le(BackupSize)) != 4)
        throw Error(QStringLiteral("can't write backup %1: %2").arg(path, out.errorString()));
    if (QFile::exists(info))
        writeChunk(out, TagInfo, info);
    writeChunk(out, TagImage, image);
    if (out.write(TagEnd) != TagEnd.size())
        throw Error(QStringLiteral("can't write backup %1: %2").arg(path, out.errorString()));
    // Until commit, path is untouched; a throw before this point leaves out uncommitted, and
    // QSaveFile discards the temporary file when it is destroyed.
    if (!out.commit())
        throw Error(QStringLiteral("can't write backup %1: %2").arg(path, out.errorString()));
    // Reached only after a successful commit, so any failure above leaves the staged archives in
    // place.
    removeStaged({infoStageName(), imageStageName()});
}

BackupContainer::ReadResult BackupContainer::failRead(ReadResult::Outcome outcome, const QString& reason)
{
    // What was read so far is not a usable image archive.
    removeStaged({imageStageName()});
    return ReadResult{outcome, reason};
}

std::optional<BackupContainer::ReadResult> BackupContainer::copyChunk(QIODevice& file, const QByteArray& tag,
                                                                      qint64 length, const QString& target)
{
    using Outcome = ReadResult::Outcome;
    QFile out(target);
    // Truncate makes a leftover file of the same name start over from empty.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return failRead(Outcome::LocalError, QStringLiteral("can't create %1: %2").arg(target, out.errorString()));
    std::unique_ptr<char[]> buffer(new char[ReadPiece]);
    for (qint64 done = 0; done < length;) {
        const qint64 n = file.read(buffer.get(), std::min(length - done, ReadPiece));
        // End of file and a read error both count as a damaged backup.
        if (n <= 0) {
            out.close();
            // The partial target is removed here as well, because failRead removes only the image
            // archive and this target may be the info archive.
            QFile::remove(target);
            return failRead(Outcome::Damaged,
                            QStringLiteral("can't read backup: it ends early, in the part \"%1\" after %2 of its %3 "
                                           "bytes. The file is damaged or was not copied whole.")
                                .arg(QLatin1String(tag))
                                .arg(done)
                                .arg(length));
        }
        if (out.write(buffer.get(), n) != n) {
            const QString reason = out.errorString();
            out.close();
            QFile::remove(target);
            return failRead(Outcome::LocalError, QStringLiteral("can't write %1: %2").arg(target, reason));
        }
        done += n;
        pump();
    }
    // An empty result means success, so the caller tests for a value to detect failure.
    return std::nullopt;
}

// Each entry is written through a QSaveFile, so a failed entry leaves no half-written file under
// its name. Entries the archive lacks are skipped. Any Error is logged and yields false, and
// entries already written stay in place.
bool BackupContainer::unpackInfoCard()
{
    // Only the card's own entries, under their bare names: anything else
    // in the archive (a name with a path, say) stays where it is.
    static const QStringList entries = {"bkinfos", "bkimage", "bksound", "bksoundx", "bklink"};
    try {
        const ZipArchive archive = ZipArchive::openForReading(stagedPath(infoStageName()));
        for (const QString& entry : entries) {
            if (!archive.contains(entry))
                continue;
            QSaveFile out(stagedPath(entry));
            if (!out.open(QIODevice::WriteOnly))
                throw Error(QStringLiteral("can't create %1: %2").arg(out.fileName(), out.errorString()));
            archive.readEntry(entry, [&](const char* data, qint64 size) {
                if (out.write(data, size) != size)
                    throw Error(QStringLiteral("can't write %1: %2").arg(out.fileName(), out.errorString()));
            });
            if (!out.commit())
                throw Error(QStringLiteral("can't write %1: %2").arg(out.fileName(), out.errorString()));
        }
    } catch (const Error& e) {
        // The card is an extra: a damaged one is not shown, the image still counts.
        qCDebug(kxDebugLog).noquote() << e.message();
        return false;
    }
    return true;
}

BackupContainer::ReadResult BackupContainer::ReadKX2file(QIODevice& file,
                                                         const std::function<void(const QString& folder)>& cardReady)
{
    using Outcome = ReadResult::Outcome;
    // Staged archives left from an earlier read are cleared first, so a stale image archive cannot
    // pass for this file's.
    removeStaged({infoStageName(), imageStageName()});

    ReadResult result;
    // The loop ends at the end tag, with result still Complete, or at the first failure.
    for (;;) {
        const QByteArray tag = file.read(4);
        // This is checked before the short-read test, so an exact end tag always ends the read;
        // any bytes after it are never read.
        if (tag == TagEnd)
            break;
        if (tag.size() < 4) {
            result = failRead(Outcome::Damaged, QStringLiteral("can't read backup: it ends early, without its end "
                                                               "mark. The file is damaged or was not copied whole."));
            break;
        }
        // Any other tag is from a newer program; its bytes are percent-encoded for the message, so
        // KX02 reads as it is while a zero byte shows as %00.
        const QString target = tag == TagInfo    ? stagedPath(infoStageName())
                               : tag == TagImage ? stagedPath(imageStageName())
                                                 : QString();
        if (target.isEmpty()) {
            result = failRead(Outcome::NewerPart,
                              QStringLiteral("can't read backup: it holds a part \"%1\" this program does not know")
                                  .arg(QString::fromLatin1(tag.toPercentEncoding())));
            break;
        }
        const QByteArray length = file.read(4);
        if (length.size() < 4) {
            result = failRead(Outcome::Damaged, QStringLiteral("can't read backup: it ends early, in the part \"%1\". "
                                                               "The file is damaged or was not copied whole.")
                                                    .arg(QLatin1String(tag)));
            break;
        }
        // The length is read as signed; e.g. the bytes FF FF FF FF give -1 and are refused as
        // damaged.
        const qint32 n = qFromLittleEndian<qint32>(length.constData());
        if (n < 0) {
            result = failRead(Outcome::Damaged, QStringLiteral("can't read backup: the part \"%1\" has a length of %2 "
                                                               "bytes. The file is damaged.")
                                                    .arg(QLatin1String(tag))
                                                    .arg(n));
            break;
        }
        // copyChunk returns a result only on failure.
        if (const auto failed = copyChunk(file, tag, n, target)) {
            result = *failed;
            break;
        }
        // The callback runs only when unpacking succeeded and a callback was given. Because
        // BuildKX2file writes the info chunk before the image chunk, this happens before the image
        // chunk is copied.
        if (tag == TagInfo && unpackInfoCard() && cardReady)
            cardReady(m_systemTempPath);
    }

    // "bksound" stays: the card may still be playing it.
    removeStaged({infoStageName(), "bkinfos", "bkimage", "bklink"});
    return result;
}
