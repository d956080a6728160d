/*
 * Tests how image files are told apart by their bytes and names, how proposed image names are
 * cleaned, and which names a new image may take. The helpers build byte images in memory:
 * big-endian fields, a 4096-byte cramfs-style head, a squashfs part at a fixed offset, and an NFI
 * chain of length-prefixed parts. Each case writes its bytes to a temporary file and reads them
 * back with ImageFile::recognise, so the checks go through the real file path.
 */
#include "install/ImageFile.h"
#include "install/ImageInstall.h"
#include "session/QStringPrinter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// Writes v most significant byte first, so 0x1234 becomes the bytes 00 00 12 34.
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// Writes a two-byte big-endian field, so 3 becomes 00 03.
QByteArray be16(quint16 v)
{
    QByteArray b(2, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// The head is four 4-byte words, a 16-byte text and 4064 filler bytes: 16 + 16 + 4064 = 4096
// bytes, the same as the second word.
QByteArray cramfsHead()
{
    return be32(0x28cd3d45) + be32(4096) + be32(0) + be32(0) + "Compressed ROMFS" + QByteArray(4064, 'c');
}

// An image with a squashfs part of version major.minor at 0x120000.
QByteArray withSquashfs(quint16 major, quint16 minor)
{
    // The head is padded with 0xff up to 0x120000, and the squashfs part is appended there.
    QByteArray file = cramfsHead();
    file.resize(0x120000, '\xff');
    // After the 4-byte "sqsh" and 0x18 zero bytes, the major version sits at offset 0x12001C and
    // the minor at 0x12001E.
    file += "sqsh" + QByteArray(0x18, '\0') + be16(major) + be16(minor) + QByteArray(64, 's');
    return file;
}

// An NFI image: size field, a first part, the second stage, boot and root
// parts; the parts' lengths as given (a lie past the end included).
QByteArray nfi(quint32 bootLength, quint16 bootMagic = 0x1985, quint16 rootMagic = 0x1985)
{
    const QByteArray first(100, 'f'), second(2048, '2');
    // The boot part is the 2-byte magic plus min(bootLength, 5000) - 2 filler bytes, floored at 0.
    // With 5000 it is 5000 bytes long, matching its field. With 0x7fffffff it is still 5000 bytes,
    // so the field claims more than the file holds. With 1 the filler count is max(0, -1) = 0,
    // leaving 2 bytes behind a field of 1.
    QByteArray boot = be16(bootMagic) + QByteArray(qMax<int>(0, int(qMin<quint32>(bootLength, 5000)) - 2), 'b');
    QByteArray out = be32(first.size()) + first + be32(second.size()) + second + be32(bootLength) + boot +
                     be32(3000) + be16(rootMagic) + QByteArray(2998, 'r');
    // The whole chain is prefixed with its own length, so the outer field counts every byte after
    // it.
    return be32(out.size()) + out;
}

TEST(ImageFile, RecognisesEachKind)
{
    using K = ImageFile::Kind;
    struct Case
    {
        const char* name;
        const char* file;
        QByteArray bytes;
        K kind;
    } cases[] = {
        {"cramfs only", "a.img", cramfsHead(), K::Cramfs},
        {"cramfs with a short tail", "a.img", cramfsHead() + QByteArray(0x120000, '\0'), K::Cramfs},
        {"cramfs and squashfs", "a.img", withSquashfs(3, 0), K::CramfsSquashfs},
        {"MBK in the first 16 bytes", "a.bin", QByteArray("KX MBK backup\0\0\0", 16) + QByteArray(100, 'x'),
         K::MultibootBackup},
        {"MBK after a zero byte is not read", "a.bin", QByteArray("KX\0MBK", 6) + QByteArray(100, 'x'), K::Unknown},
        {".jbk name", "a.jbk", QByteArray(100, 'x'), K::MultibootBackup},
        {".JBK in capitals is not one", "a.JBK", QByteArray(100, 'x'), K::Unknown},
        {"flash backup", "a.kx2", QByteArray("BRINDLEWICK FBKP") + QByteArray(100, 'x'), K::FlashBackup},
        {"flash backup, second kind", "a.kxz", QByteArray("BRINDLEWICK FBK2") + QByteArray(100, 'x'), K::FlashBackup},
        {"NFI", "a.nfi", nfi(5000), K::Nfi},
        {"NFI with a wrong root magic", "a.nfi", nfi(5000, 0x1985, 0x1234), K::Unknown},
        {"NFI whose boot length runs past the end", "a.nfi", nfi(0x7fffffff), K::Unknown},
        {"NFI with a boot length under 2", "a.nfi", nfi(1), K::Unknown},
        {"other", "a.img", QByteArray(5000, 'z'), K::Unknown},
        {"empty", "a.img", QByteArray(), K::Unknown},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        // Besides the kind, recognise reports the file's size. The size must equal the bytes
        // written even for Unknown files and the empty one.
        const ImageFile info = ImageFile::recognise(path);
        // The kinds are compared as int so that gtest can print them on a mismatch.
        EXPECT_EQ(int(info.kind), int(c.kind));
        EXPECT_EQ(info.size, c.bytes.size());
    }
    // The lambda runs at once, so the file is written and recognised in one expression and the
    // result can stay const.
    const ImageFile squashfs = [&] {
        QFile f(dir.filePath("v.img"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(withSquashfs(3, 1));
        f.close();
        return ImageFile::recognise(f.fileName());
    }();
    EXPECT_EQ(squashfs.squashfsMajor, 3);
    EXPECT_EQ(squashfs.squashfsMinor, 1);
    const ImageFile parts = [&] {
        QFile f(dir.filePath("p.nfi"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(nfi(5000));
        f.close();
        return ImageFile::recognise(f.fileName());
    }();
    // These are the three length fields that nfi(5000) wrote: 2048 for the second stage, 5000 for
    // boot and 3000 for root.
    EXPECT_EQ(parts.nfiSecondStage, 2048u);
    EXPECT_EQ(parts.nfiBoot, 5000u);
    EXPECT_EQ(parts.nfiRoot, 3000u);
    // A path that was never written gives Unreadable, not Unknown.
    EXPECT_EQ(int(ImageFile::recognise(dir.filePath("missing.img")).kind), int(ImageFile::Kind::Unreadable));
}

TEST(ImageFile, NameRule)
{
    struct Case
    {
        QString in, out;
    } cases[] = {
        {"my_image_2.img", "my-image-2.img"},
        {"  \tgamma \n", "gamma"},
        // The 23 characters besides the blank that the rule replaces.
        {"a b!\"#$%&'()*+,/:<>?@[\\]^_z", "a-b" + QString(23, u'-') + "z"},
        {"keep-.;=`{|}~", "keep-.;=`{|}~"},
        {"caf\u00e9", "caf\u00e9"},
        {"a\nb", "a-b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(ImageFile::CheckString(c.in), c.out);
    }
    // The proposal is cut to 22 characters first, the extension included.
    EXPECT_EQ(ImageFile::proposal("Gemini_4.5_DM7000_2007-01-01.img"), "Gemini-4.5-DM7000-2007");
    // This name is 14 characters, under the cut, so only its underscores change.
    EXPECT_EQ(ImageFile::proposal("my_image_2.img"), "my-image-2.img");
}

// nameProblem returns an empty text when the name is allowed. Exactly 22 characters pass and 23
// fail. A name in the list is refused in any letter case, and so are empty names, "." and "..",
// blanks and slashes.
TEST(ImageFile, NamesANewImageCanTake)
{
    const QStringList images = {"alpha", "Beta"};
    struct Case
    {
        QString name;
        bool ok;
    } cases[] = {
        {"gamma", true}, {"abcdefghijklmnopqrstuv", true}, {"ALPHA", false}, {"beta", false},
        {"", false},     {".", false},                     {"..", false},   {"abcdefghijklmnopqrstuvw", false},
        {"a b", false},  {"a/b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(ImageInstall::nameProblem(c.name, images).isEmpty(), c.ok);
    }
    // A duplicate gets the problem text "taken".
    EXPECT_EQ(ImageInstall::nameProblem("ALPHA", images), "taken");
}

} // namespace
