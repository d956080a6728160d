#include "FlashTestFiles.h"

#include "core/Error.h"
#include "flash/BackupContainer.h"
#include "flash/ImageArchive.h"
#include "flash/ZipArchive.h"

#include <QBuffer>
#include <QElapsedTimer>

namespace {

const QByteArray Zero32(32, '\0');

class Container : public testing::Test
{
protected:
    Container() : container(stage.path()) { container.BackupMagic = BackupContainer::MagicFBK2; }

    QString staged(const QString& name) const { return QDir(stage.path()).filePath(name); }
    QString out(const QString& name) const { return QDir(work.path()).filePath(name); }

    // Reads a container file as a restore does: header first, then the
    // chunks. Records what lay in the card folder when the card was ready.
    BackupContainer::ReadResult read(const QString& path, BackupContainer* reader = nullptr)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const auto header = BackupContainer::readHeader(f);
        EXPECT_TRUE(header.has_value());
        cardFolders.clear();
        cardFiles.clear();
        return (reader ? *reader : container).ReadKX2file(f, [&](const QString& folder) {
            cardFolders << folder;
            cardFiles = QDir(folder).entryList(QDir::Files, QDir::Name);
        });
    }

    QTemporaryDir stage;
    QTemporaryDir work;
    BackupContainer container;
    QStringList cardFolders;
    QStringList cardFiles;
};

TEST_F(Container, LayoutIsByteExact)
{
    struct Case
    {
        const char* what;
        QByteArray magic;
        QString name;
        qint32 size;
        QByteArray info; // staged card archive; null: none
        QByteArray image;
        QByteArray expected;
    } cases[] = {
        {"flash backup",
         "BRINDLEWICK FBK2",
         "",
         0,
         {},
         "PK-ARCH",
         "BRINDLEWICK FBK2" + Zero32 + QByteArray("\0\0\0\0", 4) + "KXFF" + QByteArray("\x07\0\0\0", 4) + "PK-ARCH" +
             "KXND"},
        {"with a card", "BRINDLEWICK FBK2", "", 0, "CARD!", "IMG",
         "BRINDLEWICK FBK2" + Zero32 + QByteArray("\0\0\0\0", 4) + "KX01" + QByteArray("\x05\0\0\0", 4) + "CARD!" +
             "KXFF" + QByteArray("\x03\0\0\0", 4) + "IMG" + "KXND"},
        {"image backup",
         "VOSKAR OE01 MBK2",
         "Gemini 4.2",
         0x01020304,
         {},
         "Z",
         "VOSKAR OE01 MBK2" + QByteArray("Gemini 4.2") + QByteArray(22, '\0') + QByteArray("\x04\x03\x02\x01", 4) +
             "KXFF" + QByteArray("\x01\0\0\0", 4) + "Z" + "KXND"},
        {"empty image archive",
         "BRINDLEWICK FBK2",
         "",
         0,
         {},
         "",
         "BRINDLEWICK FBK2" + Zero32 + QByteArray(4, '\0') + "KXFF" + QByteArray(4, '\0') + "KXND"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        container.BackupMagic = c.magic;
        container.setBackupName(c.name);
        container.BackupSize = c.size;
        if (!c.info.isNull())
            writeBytes(staged("kxzinfo.tmp"), c.info);
        writeBytes(staged("kxzimage.tmp"), c.image);

        container.BuildKX2file(out("b.kx2"));

        EXPECT_EQ(readBytes(out("b.kx2")), c.expected);
        EXPECT_FALSE(QFile::exists(staged("kxzimage.tmp")));
        EXPECT_FALSE(QFile::exists(staged("kxzinfo.tmp")));
    }
}

TEST_F(Container, ReadsTheImageArchiveBack)
{
    for (const QByteArray& image : {seededData(250001, 1), QByteArray("")}) {
        SCOPED_TRACE(image.size());
        writeBytes(staged("kxzimage.tmp"), image);
        container.BuildKX2file(out("b.kx2"));

        const auto result = read(out("b.kx2"));

        ASSERT_TRUE(result.complete()) << result.reason.toStdString();
        EXPECT_EQ(result.reason, "");
        ASSERT_TRUE(QFile::exists(staged("kxzimage.tmp")));
        EXPECT_EQ(readBytes(staged("kxzimage.tmp")), image);
        EXPECT_FALSE(QFile::exists(staged("kxzinfo.tmp")));
        EXPECT_TRUE(cardFolders.isEmpty()) << "no card, nothing to show";
    }
}

// The card is ready before the image chunk is read, from its own entries
// only; afterwards only the music stays.
TEST_F(Container, InfoCardIsReadyFirst)
{
    writeBytes(out("bkinfos"), "{\\rtf1 Settings of May}");
    writeBytes(out("bksound"), seededData(5000, 2));
    writeBytes(out("evil"), "escaped");
    {
        ZipArchive card = ZipArchive::create(staged("kxzinfo.tmp"));
        card.addFile("bkinfos", out("bkinfos"));
        card.addFile("bksound", out("bksound"));
        card.addFile("../evil", out("evil"));
        card.commit();
    }
    writeBytes(staged("kxzimage.tmp"), "IMAGE");
    container.BuildKX2file(out("b.kx2"));
    QDir(stage.path()).mkdir("inner");
    BackupContainer reader(QDir(stage.path()).filePath("inner"));

    ASSERT_TRUE(read(out("b.kx2"), &reader).complete());

    EXPECT_EQ(cardFolders, QStringList({reader.SystemTempPath()}));
    EXPECT_EQ(cardFiles, QStringList({"bkinfos", "bksound", "kxzinfo.tmp"}));
    const QDir inner(reader.SystemTempPath());
    EXPECT_EQ(inner.entryList(QDir::Files, QDir::Name), QStringList({"bksound", "kxzimage.tmp"}));
    EXPECT_EQ(readBytes(inner.filePath("bksound")), readBytes(out("bksound")));
    EXPECT_FALSE(QFile::exists(staged("evil")));
}

// A damaged card is an extra lost, not a failed read.
TEST_F(Container, DamagedCardIsNotShown)
{
    writeBytes(staged("kxzinfo.tmp"), "not a zip");
    writeBytes(staged("kxzimage.tmp"), "IMAGE");
    container.BuildKX2file(out("b.kx2"));

    ASSERT_TRUE(read(out("b.kx2")).complete());

    EXPECT_TRUE(cardFolders.isEmpty());
    EXPECT_EQ(readBytes(staged("kxzimage.tmp")), "IMAGE");
}

// Each way a file can be unreadable, with the stale archive of an earlier
// run in place: no result may leave it to pass for this backup's image.
TEST_F(Container, UnreadableFilesLeaveNoImageArchive)
{
    using Outcome = BackupContainer::ReadResult::Outcome;
    const QByteArray header = "BRINDLEWICK FBK2" + Zero32 + le32(0);
    const QByteArray image = "KXFF" + le32(3) + "IMG";
    struct Case
    {
        const char* what;
        QByteArray bytes;
        Outcome outcome;
        const char* reason;
    } cases[] = {
        {"newer part first", header + "KX02" + le32(3) + "NEW" + image + "KXND", Outcome::NewerPart, "\"KX02\""},
        {"newer part after the image", header + image + "KXZZ" + le32(0) + "KXND", Outcome::NewerPart, "\"KXZZ\""},
        {"negative length", header + "KXFF" + le32(-8) + "KXND", Outcome::Damaged, "length of -8 bytes"},
        {"no end mark", header + image, Outcome::Damaged, "without its end mark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(out("bad.kx2"), c.bytes);
        writeBytes(staged("kxzimage.tmp"), "STALE");

        const auto result = read(out("bad.kx2"));

        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_TRUE(result.reason.startsWith("can't read backup: ")) << result.reason.toStdString();
        EXPECT_TRUE(result.reason.contains(c.reason)) << result.reason.toStdString();
        EXPECT_FALSE(QFile::exists(staged("kxzimage.tmp")));
    }
}

// Every cut of a good file ends the reading with a failure, at once: a
// reader that waits for the rest would hang here (the test has a time-out).
TEST_F(Container, FileThatEndsEarlyFails)
{
    writeBytes(staged("kxzinfo.tmp"), "CARD");
    writeBytes(staged("kxzimage.tmp"), seededData(300000, 3));
    container.BuildKX2file(out("full.kx2"));
    const QByteArray full = readBytes(out("full.kx2"));
    const qsizetype imageChunk = 52 + 8 + 4;
    const qsizetype cuts[] = {52,
                              54,
                              56,
                              60,
                              62,
                              64,
                              imageChunk + 2,
                              imageChunk + 6,
                              imageChunk + 8,
                              imageChunk + 100000,
                              imageChunk + 8 + 299999,
                              full.size() - 4,
                              full.size() - 1};
    for (const qsizetype cut : cuts) {
        SCOPED_TRACE(cut);
        writeBytes(out("cut.kx2"), full.left(cut));
        QElapsedTimer timer;
        timer.start();

        const auto result = read(out("cut.kx2"));

        EXPECT_LT(timer.elapsed(), 5000);
        EXPECT_EQ(result.outcome, BackupContainer::ReadResult::Outcome::Damaged);
        EXPECT_TRUE(result.reason.contains("ends early")) << result.reason.toStdString();
        EXPECT_FALSE(QFile::exists(staged("kxzimage.tmp")));
    }
    ASSERT_TRUE(read(out("full.kx2")).complete());
    EXPECT_EQ(readBytes(staged("kxzimage.tmp")), seededData(300000, 3));
}

// A staging folder that can't take the archive is this machine's fault,
// not the backup's.
TEST_F(Container, StagingThatFailsIsALocalError)
{
    writeBytes(staged("kxzimage.tmp"), "IMAGE");
    container.BuildKX2file(out("b.kx2"));
    BackupContainer reader(QDir(stage.path()).filePath("missing"));

    const auto result = read(out("b.kx2"), &reader);

    EXPECT_EQ(result.outcome, BackupContainer::ReadResult::Outcome::LocalError);
    EXPECT_TRUE(result.reason.startsWith("can't create ")) << result.reason.toStdString();
}

TEST_F(Container, NameFieldHoldsAtMost32Bytes)
{
    struct Case
    {
        QString name;
        QByteArray field;
        QString readBack;
    } cases[] = {
        {"", Zero32, ""},
        {"DreamFlash", "DreamFlash" + QByteArray(22, '\0'), "DreamFlash"},
        {QString(32, 'n'), QByteArray(32, 'n'), QString(32, 'n')},
        {QString(32, 'n') + "rest", QByteArray(32, 'n'), QString(32, 'n')},
    };
    for (const Case& c : cases) {
        container.setBackupName(c.name);
        EXPECT_EQ(container.BackupName, c.field);
        EXPECT_EQ(BackupContainer::nameFromField(c.field), c.readBack);
    }
    // Whatever follows the first zero byte is not part of the name.
    EXPECT_EQ(BackupContainer::nameFromField("abc" + QByteArray(1, '\0') + "garbage" + QByteArray(21, '\0')), "abc");

    QByteArray header = "VOSKAR CV01 MBK2" + QByteArray(32, 'x') + le32(-2) + "KXND";
    QBuffer buffer(&header);
    buffer.open(QIODevice::ReadOnly);
    const auto h = BackupContainer::readHeader(buffer);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->magic, "VOSKAR CV01 MBK2");
    EXPECT_EQ(h->name, QString(32, 'x'));
    EXPECT_EQ(h->size, -2);
    EXPECT_EQ(buffer.pos(), 52);
}

// A backup that fails half-way leaves the older file as it was and no
// other file that could be taken for a backup.
TEST_F(Container, FailedBuildLeavesNoFile)
{
    writeBytes(out("b.kx2"), "OLDER BACKUP");
    writeBytes(staged("kxzimage.tmp"), "IMG");
    QDir(stage.path()).mkdir("kxzinfo.tmp"); // can't be read as a file
    EXPECT_THROW(container.BuildKX2file(out("b.kx2")), Error);
    EXPECT_EQ(readBytes(out("b.kx2")), "OLDER BACKUP");
    EXPECT_EQ(QDir(work.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"b.kx2"}));

    QDir(stage.path()).rmdir("kxzinfo.tmp");
    QFile::remove(staged("kxzimage.tmp"));
    EXPECT_THROW(container.BuildKX2file(out("new.kx2")), Error);
    EXPECT_FALSE(QFile::exists(out("new.kx2")));
}

// The older backups: the magic, then the image archive as the rest of the file.
TEST_F(Container, OlderBackupIsOneZipBehindItsMagic)
{
    const QByteArray jimg = dumpLike(ImageArchive::DataPartitionSize, 4);
    const QByteArray cimg = dumpLike(ImageArchive::RootPartitionSize - 4096, 5);
    writeBytes(out("jimg"), jimg);
    writeBytes(out("cimg"), cimg);
    ImageArchive::pack(work.path(), out("images.zip"), {});
    const QByteArray zip = readBytes(out("images.zip"));

    // Offsets counting from the end of the magic, and (as a ZIP tool leaves
    // them after adjusting for data in front) from the start of the file.
    QByteArray shifted = zip;
    const qsizetype eocd = shifted.lastIndexOf("PK\x05\x06");
    ASSERT_GT(eocd, 0);
    const quint32 cdOffset = qFromLittleEndian<quint32>(shifted.constData() + eocd + 16);
    const quint16 count = qFromLittleEndian<quint16>(shifted.constData() + eocd + 10);
    qToLittleEndian<quint32>(cdOffset + 16, shifted.data() + eocd + 16);
    for (qsizetype at = cdOffset, i = 0; i < count; i++) {
        ASSERT_EQ(shifted.mid(at, 4), QByteArray("PK\x01\x02"));
        const quint32 local = qFromLittleEndian<quint32>(shifted.constData() + at + 42);
        qToLittleEndian<quint32>(local + 16, shifted.data() + at + 42);
        at += 46 + qFromLittleEndian<quint16>(shifted.constData() + at + 28) +
              qFromLittleEndian<quint16>(shifted.constData() + at + 30) +
              qFromLittleEndian<quint16>(shifted.constData() + at + 32);
    }

    for (const QByteArray& body : {zip, shifted}) {
        QDir(work.path()).mkdir("restore");
        const QString restore = out("restore");
        writeBytes(out("old.kx2"), "BRINDLEWICK FBKP" + body);
        QFile f(out("old.kx2"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(BackupContainer::readHeader(f)->magic, BackupContainer::MagicFBKP);

        const ImageArchive archive(out("old.kx2"));
        EXPECT_EQ(archive.checkImageArchive(), "");
        archive.unpack(restore);
        EXPECT_EQ(readBytes(QDir(restore).filePath("jimg")), jimg);
        EXPECT_EQ(readBytes(QDir(restore).filePath("cimg")), cimg);
        QDir(restore).removeRecursively();
    }

    // Only that magic makes a file with something in front an archive.
    writeBytes(out("other.kx2"), "BRINDLEWICK FBK2" + zip);
    EXPECT_NE(ImageArchive(out("other.kx2")).checkImageArchive(), "");
}

} // namespace
