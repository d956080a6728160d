#include "FlashTestFiles.h"

#include "flash/BackupContainer.h"
#include "flash/FlashBackup.h"
#include "flash/ImageArchive.h"
#include "flash/InfoCardViewer.h"
#include "flash/ZipArchive.h"
#include "session/LocaleTexts.h"
#include "session/PayloadStore.h"
#include "session/ReceiverSession.h"
#include "support/ScriptedUi.h"

namespace {

// Records what the restore asked of the card window, and what the wait
// window said when the card came up.
class RecordingViewer : public InfoCardViewer
{
public:
    explicit RecordingViewer(const ScriptedUi& ui) : m_ui(ui) {}
    void showCard(const QString&, const QString& displayName) override
    {
        calls << "show";
        shownName = displayName;
        waitAtShow = m_ui.simpleWait;
    }
    void hideWaitLabel() override { calls << "hideWaitLabel"; }
    void closeCard() override { calls << "close"; }
    void waitClosed() override { calls << "waitClosed"; }

    QStringList calls;
    QString shownName;
    QString waitAtShow;

private:
    const ScriptedUi& m_ui;
};

// A restore's reading of the backup, which happens before the receiver is
// touched: the profile names a box that is never reached, since every case
// ends at the latest when the user declines the restore.
class RestoreReading : public testing::Test
{
protected:
    RestoreReading()
        : payloads(work.filePath("payloads")), session(ui, texts.locale, payloads), container(stage.path()),
          backups(session, texts.locale, container), viewer(ui)
    {
        backups.cardViewer = &viewer;
        container.BackupMagic = BackupContainer::MagicFBK2;
    }

    QString staged(const QString& name) const { return QDir(stage.path()).filePath(name); }
    QString out(const QString& name) const { return QDir(work.path()).filePath(name); }

    QTemporaryDir stage;
    QTemporaryDir work;
    TestLocale texts;
    ScriptedUi ui;
    PayloadStore payloads;
    ReceiverSession session;
    BackupContainer container;
    FlashBackup backups;
    RecordingViewer viewer;
};

// A file the program can't use: one error naming why, the wait window
// closed, the card taken away and the reason kept as the failure.
TEST_F(RestoreReading, UnreadableBackupIsOneError)
{
    const QByteArray header = "BRINDLEWICK FBK2" + QByteArray(32, '\0') + le32(0);
    struct Case
    {
        const char* what;
        QByteArray bytes;
        QString message;
    } cases[] = {
        // "text 325" and "text 326": the test locale's texts for a newer program's backup.
        {"newer part", header + "KX02" + le32(3) + "NEW" + "KXND", "text 325 6.3\ntext 326"},
        {"cut short", header + "KXFF" + le32(300) + "PK",
         "can't read backup: it ends early, in the part \"KXFF\" "
         "after 2 of its 300 bytes. The file is damaged or was not "
         "copied whole."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui.messages.clear();
        viewer.calls.clear();
        writeBytes(out("bad.kx2"), c.bytes);

        EXPECT_FALSE(backups.Flash_Restore(out("bad.kx2")));

        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].text, c.message);
        EXPECT_EQ(ui.messages[0].kind, Ui::Kind::Error);
        EXPECT_EQ(backups.failure(), c.message);
        EXPECT_TRUE(ui.simpleWait.isEmpty()) << "wait window left open";
        EXPECT_EQ(viewer.calls, QStringList({"hideWaitLabel", "close"}));
        EXPECT_FALSE(QFile::exists(staged("kxzimage.tmp")));
    }
}

// A good backup with a card: the card comes up while the wait window is
// open, and the restore is asked for only once the user has closed it.
TEST_F(RestoreReading, CardIsShownThenTheRestoreIsAsked)
{
    QDir(work.path()).mkpath("dumps");
    writeBytes(out("dumps/jimg"), dumpLike(ImageArchive::DataPartitionSize, 1));
    writeBytes(out("dumps/cimg"), dumpLike(ImageArchive::RootPartitionSize, 2));
    ImageArchive::pack(out("dumps"), staged("kxzimage.tmp"), {});
    writeBytes(out("bkinfos"), "{\\rtf1 Settings of May}");
    {
        ZipArchive card = ZipArchive::create(staged("kxzinfo.tmp"));
        card.addFile("bkinfos", out("bkinfos"));
        card.commit();
    }
    container.BuildKX2file(out("May.kx2"));
    ui.answers = {Ui::No};

    EXPECT_FALSE(backups.Flash_Restore(out("May.kx2")));

    EXPECT_EQ(viewer.calls, QStringList({"show", "hideWaitLabel", "waitClosed"}));
    EXPECT_EQ(viewer.shownName, "May.kx2");
    EXPECT_EQ(viewer.waitAtShow, texts.locale.GetStr(Txt::PleaseWait));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].kind, Ui::Kind::Confirmation);
    EXPECT_TRUE(ui.simpleWait.isEmpty());
    EXPECT_EQ(backups.failure(), "");
    EXPECT_FALSE(QFile::exists(staged("kxzimage.tmp"))) << "the declined restore keeps no staged image";
}

} // namespace
