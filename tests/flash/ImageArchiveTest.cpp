#include "FlashTestFiles.h"

#include "core/Error.h"
#include "flash/FlashLayout.h"
#include "flash/ImageArchive.h"
#include "flash/ZipArchive.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

class ImageArchiveTest : public testing::Test
{
protected:
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }

    // Packs the two dumps with the packer under test.
    QString packed(const QByteArray& jimg, const QByteArray& cimg, const QString& name = "kxzimage.tmp")
    {
        QDir(dir.path()).mkpath("dumps");
        writeBytes(path("dumps/jimg"), jimg);
        writeBytes(path("dumps/cimg"), cimg);
        ImageArchive::pack(path("dumps"), path(name), {});
        return path(name);
    }

    // An archive holding exactly the given entries.
    QString zipOf(const std::vector<std::pair<QString, QByteArray>>& entries)
    {
        QDir(dir.path()).mkpath("parts");
        ZipArchive zip = ZipArchive::create(path("custom.zip"));
        for (const auto& [name, bytes] : entries) {
            const QString part = path("parts/" + QString(name).replace('/', '_'));
            writeBytes(part, bytes);
            zip.addFile(name, part);
        }
        zip.commit();
        return path("custom.zip");
    }

    QTemporaryDir dir;
    const QByteArray jimg = dumpLike(ImageArchive::DataPartitionSize, 10);
    const QByteArray cimg = dumpLike(ImageArchive::RootPartitionSize, 11);
};

TEST_F(ImageArchiveTest, PacksAndUnpacksByteForByte)
{
    std::vector<int> seen;
    QDir(dir.path()).mkpath("dumps");
    writeBytes(path("dumps/jimg"), jimg);
    writeBytes(path("dumps/cimg"), cimg);
    ImageArchive::pack(path("dumps"), path("kxzimage.tmp"), [&](int p) { seen.push_back(p); });

    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    EXPECT_GT(seen.size(), 5u) << "progress in a few big steps only";
    // Bare names, deflated: what other tools and older versions expect.
    const ZipArchive zip = ZipArchive::openForReading(path("kxzimage.tmp"));
    EXPECT_EQ(zip.entryNames(), QStringList({"jimg", "cimg"}));
    const QByteArray archive = readBytes(path("kxzimage.tmp"));
    EXPECT_EQ(qFromLittleEndian<quint16>(archive.constData() + 8), 8) << "not deflated";
    EXPECT_LT(archive.size(), jimg.size() + cimg.size());

    const ImageArchive image(path("kxzimage.tmp"));
    EXPECT_EQ(image.checkImageArchive(), "");
    QDir(dir.path()).mkpath("out");
    std::vector<int> unpacking;
    image.unpack(path("out"), [&](int p) { unpacking.push_back(p); });
    EXPECT_EQ(readBytes(path("out/jimg")), jimg);
    EXPECT_EQ(readBytes(path("out/cimg")), cimg);
    ASSERT_FALSE(unpacking.empty());
    EXPECT_EQ(unpacking.back(), 100);

    const QString unzip = QStandardPaths::findExecutable("unzip");
    if (!unzip.isEmpty()) {
        QProcess p;
        p.start(unzip, {"-tq", path("kxzimage.tmp")});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString();
    }
}

// A byte flipped inside an entry's stored data: the archive still opens and
// lists both entries, only reading the entry to its end shows the damage.
TEST_F(ImageArchiveTest, DamagedDataIsRefused)
{
    // Random dumps keep the deflate stream to stored blocks, so the flipped
    // byte changes the data and not the stream's structure.
    const QByteArray randomJimg = seededData(ImageArchive::DataPartitionSize, 12);
    const QByteArray randomCimg = seededData(ImageArchive::RootPartitionSize, 13);
    const QByteArray good = readBytes(packed(randomJimg, randomCimg));
    const qsizetype secondEntry = good.indexOf("PK\x03\x04", 4);
    ASSERT_GT(secondEntry, 0);
    struct Case
    {
        qsizetype at;
        const char* entry;
    } cases[] = {
        {30 + 4 + 100000, "jimg"},
        {secondEntry + 30 + 4 + 3000000, "cimg"},
        {secondEntry - 40, "jimg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        QByteArray bad = good;
        bad[c.at] = char(bad[c.at] ^ 0x20);
        writeBytes(path("bad.zip"), bad);
        QDir(dir.path()).mkpath("out");
        writeBytes(path("out/jimg"), "STALE");

        const QString reason = ImageArchive(path("bad.zip")).checkImageArchive();

        EXPECT_TRUE(reason.contains(QString("\"%1\"").arg(c.entry))) << reason.toStdString();
        EXPECT_TRUE(reason.contains("CRC")) << reason.toStdString();
        EXPECT_THROW(ImageArchive(path("bad.zip")).unpack(path("out")), Error);
        EXPECT_FALSE(QFile::exists(path("out/jimg")));
        EXPECT_FALSE(QFile::exists(path("out/cimg")));
    }
}

TEST_F(ImageArchiveTest, RefusesAnArchiveThatIsNoDump)
{
    const qint64 data = ImageArchive::DataPartitionSize;
    const qint64 root = ImageArchive::RootPartitionSize;
    struct Case
    {
        const char* what;
        std::vector<std::pair<QString, QByteArray>> entries;
        const char* reason; // empty: accepted
    } cases[] = {
        {"both at the standard sizes", {{"jimg", QByteArray(data, 'j')}, {"cimg", QByteArray(root, 'c')}}, ""},
        {"short dumps and an extra entry",
         {{"jimg", QByteArray(1000, 'j')}, {"note", "hello"}, {"cimg", QByteArray(4096, 'c')}},
         ""},
        {"a bigger root partition's dump", {{"jimg", QByteArray(data, 'j')}, {"cimg", QByteArray(2 * root, 'c')}}, ""},
        {"no root", {{"jimg", QByteArray(data, 'j')}}, "no \"cimg\""},
        {"no data", {{"cimg", QByteArray(root, 'c')}}, "no \"jimg\""},
        {"entry in a folder", {{"jimg", "j"}, {"backup/cimg", "c"}}, "no \"cimg\""},
        {"empty root", {{"jimg", QByteArray(data, 'j')}, {"cimg", ""}}, "\"cimg\" is empty"},
        {"larger than any partition",
         {{"jimg", QByteArray(ImageArchive::MaxImageSize + 1, 'j')}, {"cimg", QByteArray(root, 'c')}},
         "\"jimg\" holds 33554433 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString reason = ImageArchive(zipOf(c.entries)).checkImageArchive();
        if (*c.reason == '\0')
            EXPECT_EQ(reason, "");
        else
            EXPECT_TRUE(reason.contains(c.reason)) << reason.toStdString();
    }
}

// Whether the dumps fit is a question of the receiver's partitions: the
// standard sizes are not every receiver's.
TEST_F(ImageArchiveTest, FitsThePartitionsOfTheReceiver)
{
    const qint64 data = ImageArchive::DataPartitionSize;
    const qint64 root = ImageArchive::RootPartitionSize;
    const FlashLayout standard;
    const FlashLayout bigRoot{8 * 1024 * 1024, data};
    struct Case
    {
        const char* what;
        qint64 jimg, cimg;
        FlashLayout layout;
        const char* reason; // empty: fits
    } cases[] = {
        {"standard dumps, standard box", data, root, standard, ""},
        {"data one byte too long", data + 1, root, standard, "\"jimg\" holds 1835009 bytes, more than the "
                                                             "receiver's data partition (1835008 bytes)"},
        {"root one byte too long", data, root + 1, standard, "\"cimg\" holds 6291457 bytes"},
        {"an 8 MiB root on a standard box", data, 8 * 1024 * 1024, standard, "\"cimg\""},
        {"an 8 MiB root on its own box", data, 8 * 1024 * 1024, bigRoot, ""},
        {"a standard dump on the bigger box", data, root, bigRoot, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ImageArchive archive(zipOf({{"jimg", QByteArray(c.jimg, 'j')}, {"cimg", QByteArray(c.cimg, 'c')}}));
        const QString reason = archive.checkFits(c.layout);
        if (*c.reason == '\0')
            EXPECT_EQ(reason, "");
        else
            EXPECT_TRUE(reason.contains(c.reason)) << reason.toStdString();
    }
}

// An entry whose header claims less than it holds is stopped at the
// largest size a dump can have, not written out in full.
TEST_F(ImageArchiveTest, SizeInTheHeaderIsNotTrusted)
{
    // Claim the first entry is small; the local and central records agree.
    QByteArray big = readBytes(
        zipOf({{"jimg", QByteArray(ImageArchive::MaxImageSize + 70000, 'j')}, {"cimg", QByteArray(1000, 'c')}}));
    const qsizetype bigCentral = big.indexOf("PK\x01\x02");
    ASSERT_GT(bigCentral, 0);
    qToLittleEndian<quint32>(1000, big.data() + 22);              // local header: uncompressed size
    qToLittleEndian<quint32>(1000, big.data() + bigCentral + 24); // central header
    writeBytes(path("liar.zip"), big);

    const QString reason = ImageArchive(path("liar.zip")).checkImageArchive();
    EXPECT_TRUE(reason.contains("\"jimg\"")) << reason.toStdString();
    EXPECT_TRUE(reason.contains("more than 33554432 bytes")) << reason.toStdString();
    EXPECT_THROW(ImageArchive(path("liar.zip")).unpack(path("out")), Error);
    EXPECT_FALSE(QFile::exists(path("out/jimg")));
}

// The partitions as a receiver's /proc/mtd lists them.
TEST(FlashLayout, ReadFromProcMtd)
{
    struct Case
    {
        const char* what;
        QByteArray text;
        std::optional<std::pair<qint64, qint64>> layout; // root, data
    } cases[] = {
        {"a DM500",
         "dev:    size   erasesize  name\n"
         "mtd0: 00600000 00020000 \"DreamBOX cramfs\"\n"
         "mtd1: 001c0000 00020000 \"DreamBOX jffs2\"\n"
         "mtd2: 00040000 00020000 \"DreamBOX OpenBIOS\"\n"
         "mtd3: 00800000 00020000 \"DreamBOX (w/o OpenBIOS)\"\n",
         std::pair<qint64, qint64>{6291456, 1835008}},
        {"a bigger root, upper-case digits, CR LF",
         "dev:    size   erasesize  name\r\nmtd1: 001C0000 00020000 \"jffs2\"\r\nmtd0: 00800000 00020000 \"cramfs\"\r\n",
         std::pair<qint64, qint64>{8388608, 1835008}},
        {"no data partition", "mtd0: 00600000 00020000 \"cramfs\"\nmtd10: 001c0000 00020000 \"x\"\n", std::nullopt},
        {"nothing", "", std::nullopt},
        {"an error message", "cat: /proc/mtd: No such file or directory\n", std::nullopt},
        {"a size that is no number", "mtd0: 00zz0000 00020000 \"a\"\nmtd1: 001c0000 00020000 \"b\"\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto layout = FlashLayout::fromProcMtd(c.text);
        ASSERT_EQ(layout.has_value(), c.layout.has_value());
        if (layout) {
            EXPECT_EQ(layout->root, c.layout->first);
            EXPECT_EQ(layout->data, c.layout->second);
        }
    }
}

TEST_F(ImageArchiveTest, NotAnArchiveIsRefused)
{
    const QByteArray cases[] = {QByteArray(), "PK\x03\x04 but nothing more", seededData(5000, 14)};
    for (const QByteArray& bytes : cases) {
        writeBytes(path("x.zip"), bytes);
        EXPECT_NE(ImageArchive(path("x.zip")).checkImageArchive(), "");
    }
    EXPECT_NE(ImageArchive(path("missing.zip")).checkImageArchive(), "");
}

TEST_F(ImageArchiveTest, FailedPackingLeavesNoArchive)
{
    QDir(dir.path()).mkpath("dumps");
    writeBytes(path("dumps/jimg"), jimg);
    EXPECT_THROW(ImageArchive::pack(path("dumps"), path("kxzimage.tmp"), {}), Error);
    EXPECT_FALSE(QFile::exists(path("kxzimage.tmp")));

    // A progress display that gives up stops the packing.
    writeBytes(path("dumps/cimg"), cimg);
    EXPECT_THROW(ImageArchive::pack(path("dumps"), path("kxzimage.tmp"),
                                    [](int p) {
                                        if (p >= 30)
                                            throw Error("cancelled");
                                    }),
                 Error);
    EXPECT_FALSE(QFile::exists(path("kxzimage.tmp")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

} // namespace
