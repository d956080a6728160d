#include "FlashTestFiles.h"

#include "core/Error.h"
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

TEST_F(ImageArchiveTest, RefusesWhatDoesNotFitThePartitions)
{
    const qint64 data = ImageArchive::DataPartitionSize;
    const qint64 root = ImageArchive::RootPartitionSize;
    struct Case
    {
        const char* what;
        std::vector<std::pair<QString, QByteArray>> entries;
        const char* reason; // empty: accepted
    } cases[] = {
        {"both at their limits", {{"jimg", QByteArray(data, 'j')}, {"cimg", QByteArray(root, 'c')}}, ""},
        {"short dumps and an extra entry",
         {{"jimg", QByteArray(1000, 'j')}, {"note", "hello"}, {"cimg", QByteArray(4096, 'c')}},
         ""},
        {"data one byte too long", {{"jimg", QByteArray(data + 1, 'j')}, {"cimg", QByteArray(root, 'c')}}, "\"jimg\""},
        {"root one byte too long", {{"jimg", QByteArray(data, 'j')}, {"cimg", QByteArray(root + 1, 'c')}}, "\"cimg\""},
        {"no root", {{"jimg", QByteArray(data, 'j')}}, "no \"cimg\""},
        {"no data", {{"cimg", QByteArray(root, 'c')}}, "no \"jimg\""},
        {"entry in a folder", {{"jimg", "j"}, {"backup/cimg", "c"}}, "no \"cimg\""},
        {"empty root", {{"jimg", QByteArray(data, 'j')}, {"cimg", ""}}, "\"cimg\" is empty"},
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

// An entry whose header claims less than it holds is stopped at the
// partition's size, not written out in full.
TEST_F(ImageArchiveTest, SizeInTheHeaderIsNotTrusted)
{
    // Claim the first entry is small; the local and central records agree.
    QByteArray big = readBytes(
        zipOf({{"jimg", QByteArray(ImageArchive::DataPartitionSize + 70000, 'j')}, {"cimg", QByteArray(1000, 'c')}}));
    const qsizetype bigCentral = big.indexOf("PK\x01\x02");
    ASSERT_GT(bigCentral, 0);
    qToLittleEndian<quint32>(1000, big.data() + 22);              // local header: uncompressed size
    qToLittleEndian<quint32>(1000, big.data() + bigCentral + 24); // central header
    writeBytes(path("liar.zip"), big);

    const QString reason = ImageArchive(path("liar.zip")).checkImageArchive();
    EXPECT_TRUE(reason.contains("\"jimg\"")) << reason.toStdString();
    EXPECT_TRUE(reason.contains("more than 1835008 bytes")) << reason.toStdString();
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
