/*
 * Tells image files apart by their first bytes and a few fixed offsets, and makes image names from
 * file names. recognise opens the file once and reads 32 bytes at the start and 32 at
 * SquashfsOffset. It then tries the kinds in a fixed order: the ROMFS text, the multiboot backup,
 * the flash backup, and last the NFI walk, which may fill some nfi fields even when it fails.
 * CheckString and proposal build the name that the install dialog offers and checks.
 */
#include "install/ImageFile.h"

#include "multiboot/ImageOperations.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

constexpr qint64 SquashfsOffset = 0x120000;

// No bounds check here. readNfi only passes buffers of exactly the size it read, and recognise
// only a squashfs block it has checked to be 32 bytes long.
quint32 be32(const QByteArray& bytes, qint64 at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

quint16 be16(const QByteArray& bytes, qint64 at)
{
    return qFromBigEndian<quint16>(bytes.constData() + at);
}

// The NFI layout: a size field, then parts each led by its 32-bit length;
// the boot and root parts start with the JFFS2 node magic. Every length is
// checked against the file before it is used.
bool readNfi(QFile& file, ImageFile& info)
{
    const qint64 size = file.size();
    qint64 at = 0;
    auto read = [&](qint64 count) -> QByteArray {
        // Comparing count with size - at, not at + count with size, keeps a huge length from
        // overflowing. A failed read returns an empty array and leaves at unchanged.
        if (at < 0 || count > size - at || !file.seek(at))
            return {};
        QByteArray bytes = file.read(count);
        if (bytes.size() != count)
            return {};
        at += count;
        return bytes;
    };
    auto skip = [&](qint64 count) {
        if (count < 0 || count > size - at)
            return false;
        at += count;
        return true;
    };
    QByteArray b = read(8);
    if (b.isEmpty())
        return false;
    info.nfiTotal = be32(b, 0);
    // The second word of the first 8 bytes is a length that is skipped unread.
    if (!skip(be32(b, 4)))
        return false;
    if ((b = read(4)).isEmpty() || !skip(info.nfiSecondStage = be32(b, 0)))
        return false;
    if ((b = read(6)).isEmpty())
        return false;
    info.nfiBoot = be32(b, 0);
    const quint16 bootMagic = be16(b, 4);
    // nfiBoot includes the 2 magic bytes already read, hence the -2. A value below 2 would step
    // backwards, so it is refused.
    if (info.nfiBoot < 2 || !skip(qint64(info.nfiBoot) - 2))
        return false;
    if ((b = read(6)).isEmpty())
        return false;
    info.nfiRoot = be32(b, 0);
    // The walk succeeds only when both the boot part and the root part open with 0x1985.
    return bootMagic == 0x1985 && be16(b, 4) == 0x1985;
}

} // namespace

ImageFile ImageFile::recognise(const QString& path)
{
    ImageFile info;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        info.kind = Kind::Unreadable;
        return info;
    }
    info.size = file.size();
    const QByteArray head = file.read(32);
    QByteArray squashfs;
    if (file.seek(SquashfsOffset))
        squashfs = file.read(32);
    // A file shorter than 32 bytes gives a shorter head, so the compare fails and recognition
    // moves on to the other kinds.
    if (head.mid(16, 16) == "Compressed ROMFS") {
        if (squashfs.size() == 32 && squashfs.left(4) == "sqsh") {
            info.kind = Kind::CramfsSquashfs;
            info.squashfsMajor = be16(squashfs, 0x1C);
            info.squashfsMinor = be16(squashfs, 0x1E);
        } else {
            info.kind = Kind::Cramfs;
        }
        return info;
    }
    const QByteArray text = head.left(16);
    // Only the bytes before the first zero byte are searched for "MBK". A ".jbk" suffix also
    // counts, compared case-sensitively, and this test comes before the flash-backup texts.
    const QByteArray upToZero = text.left(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0'));
    if (upToZero.contains("MBK") || QFileInfo(path).suffix() == QLatin1String("jbk")) {
        info.kind = Kind::MultibootBackup;
        return info;
    }
    if (text == "BRINDLEWICK FBKP" || text == "BRINDLEWICK FBK2") {
        info.kind = Kind::FlashBackup;
        return info;
    }
    // readNfi seeks to absolute offsets, so the earlier reads on the same file don't disturb it.
    info.kind = readNfi(file, info) ? Kind::Nfi : Kind::Unknown;
    return info;
}

QString ImageFile::CheckString(const QString& text)
{
    static const QString replaced = QStringLiteral(" !\"#$%&'()*+,/:<>?@[\\]^_");
    QString name = text;
    auto trimmable = [](QChar c) { return c.isSpace() || c < u' ' || c == QChar(0x7f); };
    // Trimming comes before replacing, so outer blanks vanish while inner ones become "-": " my
    // img!\t" gives "my-img-".
    while (!name.isEmpty() && trimmable(name.front()))
        name.remove(0, 1);
    while (!name.isEmpty() && trimmable(name.back()))
        name.chop(1);
    for (QChar& c : name)
        if (replaced.contains(c) || c < u' ' || c == QChar(0x7f))
            c = u'-';
    return name;
}

QString ImageFile::proposal(const QString& fileName)
{
    // The name is cut before it is cleaned. Cleaning only trims or replaces, so the result never
    // exceeds MaxNameLength.
    return CheckString(fileName.left(ImageOperations::MaxNameLength));
}
