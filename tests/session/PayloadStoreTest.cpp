#include "core/Error.h"
#include "session/PayloadStore.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void putFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(PayloadStore, WritesEachBuiltInProgramByteForByte)
{
    QTemporaryDir empty, out;
    PayloadStore store(empty.path());
    for (const char* program : RECEIVER_PROGRAMS) {
        const QString name = QString::fromLatin1(program).toUpper();
        const QString target = out.filePath(name);
        ASSERT_TRUE(store.contains(name)) << program;
        store.writeTo(name, target);
        const QByteArray built = fileBytes(QStringLiteral(RECEIVER_PPC_DIR "/") + program);
        EXPECT_FALSE(built.isEmpty());
        EXPECT_EQ(fileBytes(target), built) << program;
    }
}

TEST(PayloadStore, FolderBesideTheProgramWins)
{
    QTemporaryDir folder;
    putFile(folder.filePath("FPKICK"), "user's own fpkick");
    putFile(folder.filePath("SQUASHFSKO"), QByteArray("\x7f" "ELF\0module", 10));
    PayloadStore store(folder.path());
    EXPECT_EQ(store.read("FPKICK"), "user's own fpkick");
    EXPECT_EQ(store.read("SQUASHFSKO"), QByteArray("\x7f" "ELF\0module", 10));
    // Only an exact name counts.
    EXPECT_NE(store.read("VOLFREE"), fileBytes(folder.filePath("FPKICK")));
    putFile(folder.filePath("volfree"), "lower case");
    EXPECT_EQ(store.read("VOLFREE"), fileBytes(QStringLiteral(RECEIVER_PPC_DIR "/volfree")));
}

TEST(PayloadStore, MissingPayloadNamesTheFileToSupply)
{
    QTemporaryDir folder;
    PayloadStore store(folder.path());
    for (const QString name : {"SQUASHFSKO", "SQUASHFSLKO", "BLKMTD", "../FPKICK", ""}) {
        EXPECT_FALSE(store.contains(name)) << name.toStdString();
        try {
            store.read(name);
            ADD_FAILURE() << "read " << name.toStdString();
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().contains(name)) << e.what();
            EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(folder.path()))) << e.what();
        }
    }
}

TEST(PayloadStore, FailedWriteLeavesNoFileAndSaysWhere)
{
    QTemporaryDir folder;
    PayloadStore store(folder.path());
    const QString target = folder.filePath("missing-dir/dt.2");
    try {
        store.writeTo("FPKICK", target);
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains(target)) << e.what();
    }
    EXPECT_FALSE(QFile::exists(target));
}

} // namespace
