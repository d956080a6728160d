/*
 * Checks that a ProgramContext built from ProgramPlaces makes a private scratch folder for each
 * run under the temporary path, and that it explains itself when it can't. It also checks that
 * staged backup files stay inside that folder, and how ProgramPlaces chooses the folder a file
 * dialog opens in. Each context is checked with scratchReady before use. Its scratch folder,
 * staging folder and the attached ReceiverSession's temp folder all lie in that one folder, which
 * the tests expect gone once the context is destroyed. Cases start from
 * ProgramPlaces::forThisProgram and override tempPath or the folder fields to steer each case.
 */
#include "app/ProgramContext.h"
#include "flash/BackupContainer.h"
#include "flash/FlashTestFiles.h"
#include "session/ReceiverSession.h"
#include "support/ScriptedUi.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// Permission bits as the system has them.
unsigned modeOf(const QString& path)
{
    struct stat st = {};
    // lstat, not stat, so a link reports its own mode rather than its target's; a failed call
    // returns 0, which never equals the 0700 the tests expect.
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // The mask drops the file-type bits and keeps permission, setuid, setgid and sticky bits, so
    // an owner-only directory compares equal to 0700.
    return st.st_mode & 07777;
}

} // namespace

// Each run makes its own owner-only folder in the system's temporary folder
// and takes it away at its end, files and all.
TEST(ProgramContext, EachRunHasAPrivateScratchFolderGoneAtItsEnd)
{
    const ProgramPlaces places = ProgramPlaces::forThisProgram();
    ASSERT_FALSE(places.tempPath.isEmpty());
    ScriptedUi ui;
    QString first, second;
    {
        // Two contexts from the same places show that each gets a folder of its own rather than a
        // shared fixed name.
        ProgramContext a(places), b(places);
        ASSERT_TRUE(a.scratchReady()) << a.scratchProblem().toStdString();
        ASSERT_TRUE(b.scratchReady()) << b.scratchProblem().toStdString();
        first = a.scratchFolder();
        second = b.scratchFolder();
        EXPECT_NE(first, second);
        for (const QString& folder : {first, second}) {
            // Each scratch folder must be a direct child of the temporary path, not somewhere
            // deeper.
            EXPECT_EQ(QFileInfo(folder).absolutePath(), QFileInfo(places.tempPath).absoluteFilePath());
            EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();
        }
        // The trailing slash lets callers append a file name directly, as the staging write below
        // does.
        EXPECT_EQ(a.stagingFolder(), first + '/');

        // The session's temp folder is "kxtmp" inside the scratch folder; TEMP_DIR(true) must
        // succeed before a file is written there.
        ReceiverSession& session = a.attachSession(ui);
        EXPECT_EQ(session.TempFolder(), QDir(first).filePath("kxtmp"));
        ASSERT_TRUE(session.TEMP_DIR(true));
        // Files in a nested folder and in the staging folder make the removal check cover a folder
        // that is not empty.
        writeBytes(QDir(session.TempFolder()).filePath("dt.1"), "payload");
        writeBytes(a.stagingFolder() + BackupContainer::imageStageName(), "staged");
    }
    // Both contexts were destroyed at the end of the inner scope, so their folders and contents
    // must be gone.
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(second));
}

// A program that can't have its own folder says why and does not start.
TEST(ProgramContext, NoScratchFolderSaysWhy)
{
    QTemporaryDir dir;
    writeBytes(dir.filePath("a file"), "x");
    // Three ways to lack a folder: an empty tempPath, a path that does not exist, and a path that
    // is a regular file; the last two share one message.
    const struct
    {
        const char* what;
        QString tempPath;
        QString says;
    } cases[] = {
        {"no system temporary folder", {}, "the system has no temporary folder"},
        {"a folder that is not there", dir.filePath("gone"), "no such folder"},
        {"a file, not a folder", dir.filePath("a file"), "no such folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramPlaces places = ProgramPlaces::forThisProgram();
        places.tempPath = c.tempPath;
        ProgramContext context(places);
        EXPECT_FALSE(context.scratchReady());
        // A context that failed has no folder name at all, so nothing can be written into a
        // half-made path.
        EXPECT_EQ(context.scratchFolder(), QString());
        EXPECT_TRUE(context.scratchProblem().startsWith("can't create a scratch folder"))
            << context.scratchProblem().toStdString();
        EXPECT_TRUE(context.scratchProblem().contains(c.says)) << context.scratchProblem().toStdString();
    }
    // Failing must not create "gone" or anything else next to the test file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"a file"});
}

// Another local user plants links under the staging names in the shared
// temporary folder: a backup made and read back in the run's own folder
// writes nothing through them.
TEST(ProgramContext, PlantedStagingLinksAreNotWrittenThrough)
{
    const ProgramPlaces places = ProgramPlaces::forThisProgram();
    const QDir shared(places.tempPath);
    QTemporaryDir mine;
    QStringList planted;
    for (const QString& name : {BackupContainer::imageStageName(), BackupContainer::infoStageName()}) {
        const QString link = shared.filePath(name);
        // exists() follows links and is false for a dangling one, so isSymLink is checked too
        // before skipping rather than replacing anything in the shared folder.
        if (QFileInfo(link).exists() || QFileInfo(link).isSymLink())
            GTEST_SKIP() << link.toStdString() << " is there already: not ours to replace";
        // Targets sit in the test's own folder, so any write through a link would show up as
        // changed content.
        const QString target = QDir(mine.path()).filePath(name + ".target");
        writeBytes(target, "not yours");
        ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
        planted << link;
    }
    // The destructor removes the planted links even when a later ASSERT ends the test early.
    struct Unplant
    {
        QStringList links;
        ~Unplant()
        {
            for (const QString& link : links)
                QFile::remove(link);
        }
    } unplant{planted};

    ProgramContext context(places);
    ASSERT_TRUE(context.scratchReady());
    // The container stages in the run's own folder, not in the shared temporary folder where the
    // links are.
    BackupContainer container(context.stagingFolder());
    container.BackupMagic = BackupContainer::MagicFBK2;
    writeBytes(container.stagedPath(BackupContainer::infoStageName()), "CARD");
    writeBytes(container.stagedPath(BackupContainer::imageStageName()), "IMAGE");
    const QString backup = QDir(mine.path()).filePath("b.kx2");
    // Building and then reading back both touch staged files, so both paths are exercised against
    // the planted names.
    container.BuildKX2file(backup);

    QFile file(backup);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(BackupContainer::readHeader(file).has_value());
    ASSERT_TRUE(container.ReadKX2file(file).complete());
    // Reading back restores the image into its staged path with the content that was written.
    EXPECT_EQ(readBytes(container.stagedPath(BackupContainer::imageStageName())), "IMAGE");

    // Each link must still be a link and its target must still hold its original text.
    for (const QString& link : planted) {
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << link.toStdString();
        EXPECT_EQ(readBytes(link), "not yours") << link.toStdString();
    }
}

// A file dialog opens where the user can save: the folder used last while
// it exists, else the program folder, else the documents folder.
TEST(ProgramPlaces, DialogsOpenInAFolderThatExists)
{
    QTemporaryDir root;
    const QString last = root.filePath("last"), program = root.filePath("program"), documents = root.filePath("docs");
    for (const QString& dir : {last, program, documents})
        ASSERT_TRUE(QDir().mkpath(dir));
    // A plain file gives the case where the last-used path exists but is not a folder.
    writeBytes(root.filePath("file"), "not a folder");
    struct Case
    {
        const char* what;
        QString lastUsed;
        QString programFolder;
        QString expected;
    } cases[] = {
        {"the last one", last, program, last},
        {"the last one is gone", root.filePath("gone"), program, program},
        {"the last one is a file", root.filePath("file"), program, program},
        {"none yet", QString(), program, program},
        {"no program folder either", QString(), root.filePath("gone"), documents},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A default-constructed ProgramPlaces, so only the fields set here decide the result.
        ProgramPlaces places;
        places.programFolder = c.programFolder;
        places.documentsFolder = documents;
        EXPECT_EQ(places.dialogFolder(c.lastUsed), c.expected);
    }
    // The documents folder is the last fallback, so the real places must always have one.
    EXPECT_FALSE(ProgramPlaces::forThisProgram().documentsFolder.isEmpty());
}
