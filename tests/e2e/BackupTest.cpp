/*
 * Drives FlashBackup against a simulated box: backup dumps both flash partitions into a file and
 * Flash_Restore writes such a file back. Each test then reads the partitions through the
 * simulator's mtd command to check what changed. The Backups fixture adds a BackupContainer and a
 * FlashBackup to a SimSession. The helpers partition and program read and overwrite one partition
 * by number. Faults injected on the box cover bad writes, a damaged file, connections dropped
 * during the dump or the restore, a cancelled save dialog and a writer already running.
 */
#include "flash/BackupContainer.h"
#include "flash/FlashBackup.h"
#include "session/Locale.h"
#include "session/PayloadStore.h"
#include "session/ReceiverSession.h"
#include "support/ScriptedUi.h"
#include "support/SimAddress.h"
#include "support/SimBox.h"
#include "support/SimSession.h"
#include "support/TestImages.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Backups and restores against a simulated box.
struct Backups : SimSession
{
    // Members are built in declaration order, so container exists before flash is handed it; the
    // base receives the address and the payload names this fixture needs.
    explicit Backups(const std::string& addr)
        : SimSession(addr, {"pairdump", "pairflash", "fpkick"}), container(temp.filePath("systemp")),
          flash(session, locale, container)
    {
        // The container's system temp path is created up front, before any backup or restore runs.
        QDir().mkpath(container.SystemTempPath());
        flash.idleLimitMs = 20000;
    }

    BackupContainer container;
    FlashBackup flash;
};

// Returns the whole content of partition n as a string, so two reads compare byte for byte.
std::string partition(const SimBox& box, int n) { return box.run({"mtd", "read", std::to_string(n)}); }

// On failure the ASSERTs end only this helper, not the calling test; the file part is reused and
// overwritten on each call.
void program(const SimBox& box, int n, qsizetype size, quint32 seed, const QTemporaryDir& temp)
{
    QFile f(temp.filePath("part"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(seededData(size, seed)), size);
    // Closed before the box reads it, so all size bytes are on disk.
    f.close();
    box.run({"mtd", "write", std::to_string(n), f.fileName().toStdString()});
}

TEST(Backup, BackUpChangeRestoreAndBothPartitionsComeBack)
{
    SimBox box(SimBoxOptions{.args = {"--reboot-delay", "1"}});
    Backups b(box.addr());
    // These snapshots, taken before any change, are what the restore must bring back.
    const std::string root = partition(box, 0), data = partition(box, 1);
    const QString file = b.temp.filePath("box.kx2");
    ASSERT_TRUE(b.flash.backup(file)) << b.flash.failure().toStdString();
    EXPECT_EQ(b.ui.messages.back().kind, Ui::Kind::Information);
    EXPECT_EQ(box.sh("ls /tmp"), "") << "the dump leaves nothing behind";

    // Something else in both partitions, then the backup back.
    program(box, 0, 6291456, 1, b.temp);
    program(box, 1, 1835008, 2, b.temp);
    ASSERT_NE(partition(box, 0), root);
    // Two bad writes are queued, and the closing message below counts them as "(2 ".
    box.fault("bad_write=5");
    box.fault("bad_write=10"); // both inside the image data: erased flash left as it is fails no write
    // Counting boots first lets waitRestarted tell a new start from the one before the restore.
    const int bootsBefore = box.boots();
    ASSERT_TRUE(b.flash.Flash_Restore(file)) << b.flash.failure().toStdString();
    box.waitRestarted(bootsBefore);
    EXPECT_EQ(partition(box, 0), root);
    EXPECT_EQ(partition(box, 1), data);
    const QString last = b.ui.messages.back().text;
    EXPECT_EQ(b.ui.messages.back().kind, Ui::Kind::Information);
    EXPECT_TRUE(last.contains("(2 ")) << last.toStdString();
    EXPECT_TRUE(b.ui.panelsEnabled);
}

TEST(Backup, DamagedBackupIsRefusedBeforeAnyErase)
{
    SimBox box;
    Backups b(box.addr());
    const QString file = b.temp.filePath("box.kx2");
    ASSERT_TRUE(b.flash.backup(file)) << b.flash.failure().toStdString();
    // Flip a byte deep inside the compressed image data.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // getChar moves the position on by one, so the seek is repeated before writing; XOR with 0x55
    // always changes the byte.
    f.seek(f.size() / 2);
    char c;
    f.getChar(&c);
    f.seek(f.size() / 2);
    f.putChar(char(c ^ 0x55));
    f.close();
    // Partition 0 now differs from the backup, so an unchanged comparison at the end proves
    // nothing was erased.
    program(box, 0, 6291456, 3, b.temp);
    const std::string before = partition(box, 0) + partition(box, 1);
    // Cleared so the size check counts only the restore's messages: a single error means no
    // confirmation was asked.
    b.ui.messages.clear();
    EXPECT_FALSE(b.flash.Flash_Restore(file));
    ASSERT_EQ(b.ui.messages.size(), 1u) << "refused before the question";
    EXPECT_EQ(b.ui.messages[0].kind, Ui::Kind::Error);
    EXPECT_TRUE(b.ui.messages[0].text.contains("not touched")) << b.ui.messages[0].text.toStdString();
    EXPECT_EQ(partition(box, 0) + partition(box, 1), before);
}

TEST(Backup, DroppedConnectionDuringTheDumpLeavesNoFile)
{
    SimBox box;
    Backups b(box.addr());
    box.fault("telnet_drop_on=--- Bkc  50");
    const QString file = b.temp.filePath("box.kx2");
    EXPECT_FALSE(b.flash.backup(file));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(b.ui.messages.back().kind, Ui::Kind::Error);
    EXPECT_TRUE(b.ui.panelsEnabled);
    EXPECT_FALSE(QDir(b.session.TempFolder()).exists());
}

TEST(Backup, DroppedConnectionDuringTheRestoreSaysWhereTheBoxStands)
{
    SimBox box(SimBoxOptions{.args = {"--reboot-delay", "1"}});
    Backups b(box.addr());
    const QString file = b.temp.filePath("box.kx2");
    ASSERT_TRUE(b.flash.backup(file)) << b.flash.failure().toStdString();
    box.fault("telnet_drop_on=--- RejW  50");
    EXPECT_FALSE(b.flash.Flash_Restore(file));
    EXPECT_TRUE(b.flash.failure().contains("data partition")) << b.flash.failure().toStdString();
    EXPECT_EQ(b.ui.messages.back().kind, Ui::Kind::Error);
    EXPECT_TRUE(b.ui.panelsEnabled);
}

TEST(Backup, CancellingTheSaveDialogConnectsToNothing)
{
    const SimAddress nowhere; // no box there: any connection would fail
    Backups b(nowhere.addr());
    EXPECT_FALSE(b.flash.SB_flashBackupClick()); // the scripted save dialog answers "cancel"
    EXPECT_TRUE(b.ui.messages.empty());
    EXPECT_FALSE(QDir(b.session.TempFolder()).exists());
}

} // namespace

namespace {

TEST(Backup, NoSecondWriterWhileOneRuns)
{
    SimBox box;
    Backups b(box.addr());
    const QString file = b.temp.filePath("box.kx2");
    ASSERT_TRUE(b.flash.backup(file)) << b.flash.failure().toStdString();
    // An earlier restore's writer, still waiting on the receiver.
    box.sh("printf '#!/bin/sh\\nsleep 60\\n' > /tmp/pairflash; chmod 755 /tmp/pairflash; "
           "(/tmp/pairflash >/dev/null 2>&1 &)");
    const std::string before = partition(box, 0) + partition(box, 1);
    EXPECT_FALSE(b.flash.Flash_Restore(file));
    EXPECT_TRUE(b.flash.failure().contains("earlier pairflash")) << b.flash.failure().toStdString();
    EXPECT_TRUE(b.flash.failure().contains("not changed")) << b.flash.failure().toStdString();
    EXPECT_EQ(partition(box, 0) + partition(box, 1), before);
}

} // namespace
