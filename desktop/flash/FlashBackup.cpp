/*
 * Backs the receiver's flash up into a container file and writes such a file back, working through
 * the session's shell and file transfers. Both actions keep the wait window's label and the Flash
 * page's step list in step. backup() runs pairdump in two phases: it fetches the data image, gives
 * the go-ahead, fetches the root image, then packs both into the container. Flash_Restore() checks
 * the whole file before connecting, then uploads pairflash and feeds it the data and root images
 * with the same go-ahead between them, following its four phases through PairWriteStep. Each
 * action opens its step list with startSteps(), moves it with label() and closes it with
 * endSteps(), and m_failure keeps the last failure's text.
 */
#include "flash/FlashBackup.h"

#include "core/Error.h"
#include "core/SessionEnded.h"
#include "flash/BackupContainer.h"
#include "flash/FlashPageModel.h"
#include "flash/FlashWriting.h"
#include "flash/ImageArchive.h"
#include "flash/InfoCardViewer.h"
#include "session/Locale.h"
#include "session/LocaleTexts.h"
#include "session/ProgramSettings.h"
#include "session/ReceiverSession.h"
#include "session/RecentImages.h"
#include "session/SessionScope.h"
#include "session/TransferProgress.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

FlashBackup::FlashBackup(ReceiverSession& session, const Locale& locale, BackupContainer& container)
    : m_session(session), m_locale(locale), m_container(container)
{
}

// The wait window always shows the text; the step list moves only when the text is one of the
// action's own steps. Its position in the startSteps() list picks the page row: in a backup
// Txt::ReadingRoot is third, so Steps[2], Step::CleanUp, begins and the running row ends as done.
// A text outside the list, such as Txt::Transferring, changes only the label, and repeating the
// current step changes nothing.
void FlashBackup::label(int text)
{
    m_session.ui().setLBL1(m_locale.GetStr(text));
    const int row = m_steps.indexOf(text);
    if (!page || row < 0 || row == m_step)
        return;
    if (m_step >= 0)
        page->end(FlashPageModel::Steps[m_step]);
    m_step = row;
    page->begin(FlashPageModel::Steps[m_step]);
}

void FlashBackup::startSteps(const QList<int>& texts, int caption)
{
    // m_step -1 means no row has begun, so the first listed label() ends nothing before it begins
    // its row.
    m_steps = texts;
    m_step = -1;
    if (!page)
        return;
    // Each text fills one row from the top, so a five-step backup leaves the page's last row
    // unused.
    QStringList rows;
    for (int text : texts)
        rows << m_locale.GetStr(text);
    page->reset(rows);
    page->setLB_flash(m_locale.GetStr(caption));
}

void FlashBackup::endSteps(bool ok)
{
    // Only the running row gets the outcome icon; rows never reached keep what reset() gave them.
    // Clearing the list afterwards makes later label() calls set only the wait window's text.
    if (page && m_step >= 0)
        page->end(FlashPageModel::Steps[m_step], ok ? FlashPageModel::Icon::Done : FlashPageModel::Icon::Failed);
    m_steps.clear();
    m_step = -1;
}

void FlashBackup::fail(const QString& text)
{
    // Both actions report through here, so failure() returns the same text the user was shown.
    m_failure = text;
    m_session.ui().MyDlg(text, Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
}

void FlashBackup::closeWindow()
{
    if (closeWaitForm)
        closeWaitForm();
}

// Waits until done(); the tool's lines keep it going, silence past the
// limit or the end of the connection stop it.
bool FlashBackup::waitPhase(const std::function<bool()>& done)
{
    return m_session.waitWhileTalking(done, idleLimitMs);
}

void FlashBackup::transfer(bool put, const QString& local, const QString& remote, qint64 size)
{
    // The remote file's name, e.g. jimg for /tmp/jimg, labels the transfer, and its percent drives
    // the wait window's gauge after clamping; the byte count is ignored.
    m_session.transfer(put ? ReceiverSession::Direction::Put : ReceiverSession::Direction::Get, local, remote, size,
                       QFileInfo(remote).fileName(),
                       [this](int percent, qint64) { m_session.ui().setGA(TransferProgress::clampPercent(percent)); });
}

bool FlashBackup::SB_flashBackupClick()
{
    QString target = m_session.ui().saveFileDialog(m_locale.GetStr(Txt::SaveBackupAs), BackupDialogDir,
                                                   QStringLiteral("My_Flash_Image_Backup.flash.kx2"),
                                                   QStringLiteral("Dreambox backups (*.kx2)"));
    if (target.isEmpty())
        return false; // nothing asked, nothing connected
    // The open dialog offers only .kx2 files: a backup without it would be lost to it.
    if (!target.endsWith(QLatin1String(".kx2"), Qt::CaseInsensitive))
        target += QLatin1String(".kx2");
    // The folder is remembered after the extension was forced: D:/b/flash becomes D:/b/flash.kx2,
    // and D:/b is where the next save dialog opens.
    BackupDialogDir = QFileInfo(target).absolutePath();
    return backup(target);
}

bool FlashBackup::backup(const QString& target)
{
    Ui& ui = m_session.ui();
    OutputInterpreter& out = m_session.interpreter();
    // Cleared first, so failure() reports only this attempt.
    m_failure.clear();
    // Stages left by an earlier run are removed before starting, and the image stage is removed
    // again at the end whatever happens, so only the written container keeps the image.
    const QString imageStage = m_container.stagedPath(BackupContainer::imageStageName());
    QFile::remove(m_container.stagedPath(BackupContainer::infoStageName()));
    QFile::remove(imageStage);
    // Five steps on the first five page rows: Connect, Send, CleanUp, Erase and Write.
    startSteps({Txt::Connecting, Txt::ReadingData, Txt::ReadingRoot, Txt::Compressing, Txt::WritingBackupFile},
               Txt::BackupCaption);
    if (showWaitForm)
        showWaitForm(m_locale.GetStr(Txt::BackupCaption));
    label(Txt::Connecting);

    // done means the container was written. refused marks an unsupported model, which turns the
    // error into a warning without the note that the flash was only read. error stays empty unless
    // something threw.
    bool done = false;
    bool refused = false;
    QString error;
    {
        // The scope has its own block so it has ended before the steps close and the dialogs below
        // appear. If open() fails nothing inside runs and error stays empty: the steps end as
        // failed and false comes back with no dialog from this method.
        SessionScope scope(m_session);
        if (scope.open()) {
            const QString temp = m_session.TempFolder();
            try {
                if (m_session.identity().IsDM7020) {
                    refused = true;
                    throw Error(m_locale.GetStr(Txt::NotSupportedOnFlashPage) + ' ' + m_session.identity().ModelName);
                }
                // A dump left over from a failed backup would take this one's go-ahead and write the same files.
                m_session.RunCommand(QStringLiteral("killall -9 pairdump"));
                // A leftover /tmp/goc would count as the go-ahead at once, since any file under
                // that name does.
                const QStringList files = {QStringLiteral("/tmp/jimg"), QStringLiteral("/tmp/cimg"),
                                           QStringLiteral("/tmp/goc"), QStringLiteral("/tmp/pairdump")};
                for (const QString& f : files)
                    m_session.RunCommand(QStringLiteral("rm -rf ") + f);
                // Whatever happens from here, none of these stays in the receiver's memory.
                scope.owns(files);
                m_session.UploadPayload(QStringLiteral("PAIRDUMP"), QStringLiteral("pairdump"),
                                        QStringLiteral("/tmp/pairdump"));
                m_session.RunCommand(QStringLiteral("chmod 755 /tmp/pairdump"));

                ui.setGA(0);
                label(Txt::ReadingData);
                // DumpMode is set to 1 before the tool starts so the wait has a value to leave.
                // Afterwards only exactly 2, the data partition dumped, lets the backup go on; any
                // other value, a timeout or a lost connection throws.
                out.DumpMode = 1;
                // Set before the tool starts, so a failure at any point of the dump can interrupt
                // it in the catch below.
                m_dumpRunning = true;
                m_session.TelnetString(QStringLiteral("/tmp/pairdump"), true);
                if (!waitPhase([&] { return out.DumpMode != 1; }) || out.DumpMode != 2)
                    throw Error(QStringLiteral("error while backup: the receiver did not dump its data partition"));
                label(Txt::Transferring);
                const QString jimg = QDir(temp).filePath(QStringLiteral("jimg"));
                QFile::remove(jimg);
                // The transfer is given DataSize, 1835008 bytes. The receiver's copy is deleted
                // right after, so it does not stay in /tmp while the root partition is dumped.
                transfer(false, jimg, QStringLiteral("/tmp/jimg"), DataSize);
                m_session.ftp().FtpDelete(QStringLiteral("/tmp/jimg"));
                // The go-ahead: any file under that name.
                m_session.UploadPayload(QStringLiteral("PAIRDUMP"), QStringLiteral("pairdump"),
                                        QStringLiteral("/tmp/goc"));

                label(Txt::ReadingRoot);
                // Only 3, the root partition dumped, goes on. m_dumpRunning then goes false, so a
                // later failure sends no interrupt.
                if (!waitPhase([&] { return out.DumpMode != 2; }) || out.DumpMode != 3)
                    throw Error(QStringLiteral("error while backup: the receiver did not dump its root partition"));
                m_dumpRunning = false;
                label(Txt::Transferring);
                const QString cimg = QDir(temp).filePath(QStringLiteral("cimg"));
                QFile::remove(cimg);
                // RootSize is 6291456 bytes.
                transfer(false, cimg, QStringLiteral("/tmp/cimg"), RootSize);
                out.DumpMode = 0;
                for (const char* f : {"/tmp/cimg", "/tmp/goc", "/tmp/pairdump"})
                    m_session.RunCommand(QStringLiteral("rm -rf ") + f);
                // The commands above have already removed these files, so the scope is told to
                // leave them.
                scope.keepFiles();

                // The header gets the FBK2 magic, a name of NameSize zero bytes and a size of 0
                // before BuildKX2file writes it.
                m_container.BackupMagic = BackupContainer::MagicFBK2;
                m_container.BackupName = QByteArray(BackupContainer::NameSize, '\0');
                m_container.BackupSize = 0;
                label(Txt::Compressing);
                m_session.ZipProgressLast = 0;
                ImageArchive::pack(temp, imageStage, [&](int percent) { m_session.Zip1Progress(percent); });
                // The connection closes before the file is written, because everything still
                // needed is in the temp folder and the image stage.
                scope.close();
                label(Txt::WritingBackupFile);
                m_container.BuildKX2file(target);
                closeWindow();
                endSteps(true);
                ui.MyDlg(m_locale.GetStr(Txt::BackupSaved) + '\n' + QDir::toNativeSeparators(target),
                         Ui::Kind::Information, Ui::Sound::Ok, Ui::Ok);
                done = true;
            } catch (const Error& e) {
                error = e.message();
                if (!refused)
                    error += QStringLiteral("\nNo backup file was written; the receiver's flash was only read.");
                // A dump still waiting for its go-ahead would hold the receiver's memory for minutes.
                if (m_dumpRunning && out.DumpMode > 0)
                    m_session.TelnetString(QStringLiteral("\x03"), false);
            }
            // Cleared on every way out of the try, so the next backup starts with it false.
            m_dumpRunning = false;
        }
    }
    // These run for every outcome. After a success they already ran inside the try: endSteps finds
    // m_step at -1 and only clears the list.
    endSteps(done);
    closeWindow();
    QFile::remove(imageStage);
    // A refused model gets a warning dialog rather than an error, but m_failure still holds its
    // text.
    if (refused) {
        m_failure = error;
        ui.MyDlg(error, Ui::Kind::Warning, Ui::Sound::Error, Ui::Ok);
    } else if (!error.isEmpty()) {
        fail(error);
    }
    return done;
}

FlashLayout FlashBackup::flashLayout()
{
    const QString file = QStringLiteral("/tmp/kxmtd");
    // The listing goes to a file on the receiver and is fetched from there. If no mtd0 and mtd1
    // sizes can be read, the defaults 6291456 and 1835008, equal to RootSize and DataSize, are
    // used and a debug line says so.
    const QByteArray text = m_session.runAndFetch(QStringLiteral("cat /proc/mtd > %1 2>/dev/null").arg(file), file);
    if (const auto layout = FlashLayout::fromProcMtd(text))
        return *layout;
    m_session.ui().KxDebug(QStringLiteral("no partitions in /proc/mtd: taking the standard ones"));
    return FlashLayout{};
}

bool FlashBackup::readContainer(QIODevice& file, const QString& name)
{
    Ui& ui = m_session.ui();
    ui.showSimpleWait(m_locale.GetStr(Txt::PleaseWait));
    // Pending events, such as the wait window's first paint, are handled before the read blocks;
    // without an application object this step is skipped.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    // Each folder the read reports is shown in the card viewer under the file's name, when a
    // viewer is set.
    const auto result = m_container.ReadKX2file(file, [&](const QString& folder) {
        if (cardViewer)
            cardViewer->showCard(folder, name);
    });
    if (cardViewer)
        cardViewer->hideWaitLabel();
    ui.closeSimpleWait();
    // On success the card stays up, and the image now sits in the stage file that Flash_Restore()
    // goes on with.
    if (result.complete()) {
        if (cardViewer)
            cardViewer->waitClosed();
        return true;
    }
    using Outcome = BackupContainer::ReadResult::Outcome;
    // A part from a newer program gets the localized text with this program's version. Any other
    // failure shows the reader's own reason, and that reason is logged in both cases.
    m_failure = result.outcome == Outcome::NewerPart
                    ? m_locale.GetStr(Txt::UnknownBackupData) + ' ' + ProgramSettings::version() + '\n' +
                          m_locale.GetStr(Txt::MadeByNewerVersion)
                    : result.reason;
    ui.KxDebug(result.reason);
    ui.MyDlg(m_failure, Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
    // The backup can't be used: its card goes away with it.
    if (cardViewer)
        cardViewer->closeCard();
    return false;
}

bool FlashBackup::Flash_Restore(const QString& path)
{
    Ui& ui = m_session.ui();
    OutputInterpreter& out = m_session.interpreter();
    m_failure.clear();
    // Six steps fill all six page rows, from Txt::Connecting on Step::Connect to Txt::WritingRoot
    // on Step::Restart.
    startSteps(
        {Txt::Connecting, Txt::Unpacking, Txt::ErasingData, Txt::WritingData, Txt::ErasingRoot, Txt::WritingRoot},
        Txt::RestoreCaption);
    const QString name = RecentImages::fileNamePart(path);
    const QString imageStage = m_container.stagedPath(BackupContainer::imageStageName());

    // ---- Read and check the whole backup before the receiver is touched ----
    QFile file(path);
    // A file that won't open returns at once with a Cancel-button dialog, before the wait window
    // opens or any step begins.
    if (!file.open(QIODevice::ReadOnly)) {
        m_failure = m_locale.GetStr(Txt::CantOpenFile);
        ui.MyDlg(m_failure, Ui::Kind::Error, Ui::Sound::Error, Ui::Cancel);
        return false;
    }
    const auto header = BackupContainer::readHeader(file);
    // Only a header whose magic holds FBK2 is read as a container, its image staged first. Any
    // other file is checked as an image archive itself.
    const bool container = header && header->magic.contains("FBK2");
    QString archivePath = path;
    if (container) {
        if (!readContainer(file, name))
            return false;
        archivePath = imageStage;
    }
    file.close();
    // From here this guard's destructor removes the staged image on every way out, returns and
    // exceptions alike.
    struct RemoveStage
    {
        QString path;
        ~RemoveStage() { QFile::remove(path); }
    } removeStage{imageStage};
    // Both the archive check and the confirmation come before any connection, so a bad file or a
    // No leaves the receiver alone.
    const QString problem = ImageArchive(archivePath).checkImageArchive();
    if (!problem.isEmpty()) {
        fail(QStringLiteral("can't restore %1: %2. The receiver was not touched.").arg(name, problem));
        return false;
    }
    if (ui.MyDlg(m_locale.GetStr(Txt::ConfirmRestore) + QStringLiteral(" \"") + name + QStringLiteral("\"?"),
                 Ui::Kind::Confirmation, Ui::Sound::Information, Ui::Yes | Ui::No) != Ui::Yes)
        return false;

    if (showWaitForm)
        showWaitForm(m_locale.GetStr(Txt::RestoreCaption));
    label(Txt::Connecting);
    bool finished = false;
    {
        SessionScope scope(m_session);
        // A failed connection sets m_failure but shows no dialog here before returning false.
        if (!scope.open()) {
            scope.close();
            endSteps(false);
            closeWindow();
            m_failure = QStringLiteral("can't connect to %1").arg(m_session.profile().Host);
            return false;
        }
        // Txt::PreparingReceiver is not in the step list, so only the wait window's label changes.
        label(Txt::PreparingReceiver);
        // These three flags tell the catch below how far the restore got and so which state
        // message the user gets.
        bool rootAtStake = false;
        bool writerStarted = false;
        bool interfaceStopped = false;
        const QStringList files = {QStringLiteral("/tmp/pairflash"), QStringLiteral("/tmp/fpkick"),
                                   QStringLiteral("/tmp/jimg"), QStringLiteral("/tmp/cimg"),
                                   QStringLiteral("/tmp/goc")};
        try {
            // An earlier pairflash or imgflash still running throws here. The fit check then
            // compares the archive with the partition sizes read from /proc/mtd.
            FlashWriting::refuseWhileWriting(m_session);
            // A backup of a receiver with bigger partitions fits only one like it.
            if (const QString problem = ImageArchive(archivePath).checkFits(flashLayout()); !problem.isEmpty())
                throw Error(QStringLiteral("can't restore %1: %2").arg(name, problem));
            if (StandByCheckBox) {
                interfaceStopped = true;
                m_session.RunCommand(QStringLiteral("killall -9 rcS enigma"));
            }
            label(Txt::Unpacking);
            // Starts at zero for the note in the success dialog.
            out.VerifyErrorCount = 0;
            const QString temp = m_session.TempFolder();
            ui.setGA(0);
            m_session.ZipProgressLast = 0;
            ImageArchive(archivePath).unpack(temp, [&](int percent) { m_session.Zip1Progress(percent); });
            // The stage goes as soon as it is unpacked; the guard's later removal finds nothing.
            QFile::remove(imageStage);
            // Until the writer takes them, a refused or failed restore leaves none of these behind.
            scope.owns(files);
            m_session.UploadPayload(QStringLiteral("PAIRFLASH"), QStringLiteral("pairflash"),
                                    QStringLiteral("/tmp/pairflash"));
            m_session.UploadPayload(QStringLiteral("FPKICK"), QStringLiteral("dt.2"), QStringLiteral("/tmp/fpkick"));
            m_session.RunCommand(QStringLiteral("chmod 755 /tmp/fpkick /tmp/pairflash"));

            // Set before the writer starts, so the first phase wait has a value to leave.
            out.PairWriteStep = 1;
            label(Txt::Transferring);
            const QString jimg = QDir(temp).filePath(QStringLiteral("jimg"));
            transfer(true, jimg, QStringLiteral("/tmp/jimg"), DataSize);
            QFile::remove(jimg);
            ui.setGA(0);
            label(Txt::ErasingData);
            // The writer runs on by itself from here (its files go with the restart or its own end).
            scope.keepFiles();
            writerStarted = true;
            m_session.TelnetString(QStringLiteral("/tmp/pairflash"), true);
            // Each phase: wait while it runs. Lines of several phases can come in one
            // chunk, so a later phase counts as well; -1 is a failure.
            auto phase = [&](int step, int nextLabel) {
                const bool ended = waitPhase([&] { return out.PairWriteStep != step; });
                // Example: one chunk takes the step from 1 to 3. phase(1) passes since 3 >= 1, and
                // phase(2) passes at once since 3 differs from 2. A -1, a timeout or a lost
                // connection throws.
                if (!ended || out.PairWriteStep < step)
                    throw Error(QStringLiteral("error while restore"));
                if (nextLabel) {
                    label(nextLabel);
                    ui.setGA(0);
                }
            };
            // Phases 1 and 2 erase and write the data partition. The root image is sent only after
            // phase 2, once /tmp/jimg has been deleted.
            phase(1, Txt::WritingData);
            phase(2, 0);
            m_session.ftp().FtpDelete(QStringLiteral("/tmp/jimg"));
            label(Txt::Transferring);
            transfer(true, QDir(temp).filePath(QStringLiteral("cimg")), QStringLiteral("/tmp/cimg"), RootSize);
            QFile::remove(QDir(temp).filePath(QStringLiteral("cimg")));
            label(Txt::ErasingRoot);
            ui.setGA(0);
            // The go-ahead: any file under that name. From here the root partition is at stake.
            m_session.UploadPayload(QStringLiteral("PAIRFLASH"), QStringLiteral("pairflash"),
                                    QStringLiteral("/tmp/goc"));
            rootAtStake = true;
            // Phases 3 and 4 erase and write the root partition.
            phase(3, Txt::WritingRoot);
            phase(4, 0);
            // pairflash prints its last lines and starts the restart meanwhile.
            m_session.waitFor([this] { return !m_session.telnetOpen(); }, 2010);
            finished = true;
        } catch (const Error& e) {
            // Example: a failure in phase 2, before the go-ahead, gives the data-partition
            // message. PairWriteStep is already 1 during the upload, so writerStarted is what
            // separates a failed upload, which reports the flash unchanged.
            const int step = out.PairWriteStep;
            QString state;
            if (rootAtStake)
                state = QStringLiteral("The receiver's root partition may be erased or partly written: do not "
                                       "switch it off; restore the backup again now, or write a firmware image");
            else if (step >= 1 && writerStarted)
                state = QStringLiteral("The receiver's data partition may be erased or partly written; its root "
                                       "partition is untouched, so it still starts, maybe without its settings. "
                                       "Restore the backup again");
            else
                state = QStringLiteral("The receiver's flash was not changed") +
                        (interfaceStopped ? QStringLiteral(". ") + FlashWriting::interfaceStoppedAdvice() : QString());
            m_failure = e.message() + QStringLiteral(". ") + state + '.';
            // A writer that stopped by itself leaves its files; the shell removes them once it is back.
            if (writerStarted && !m_session.lost() && out.PairWriteStep < 0)
                scope.owns(files);
        }
    }
    endSteps(finished);
    closeWindow();
    if (!finished) {
        fail(m_failure);
        return false;
    }
    // Any verify errors show as the count and the localized word in parentheses between the
    // Restored line and the restart notice; with none that line is empty.
    const int errors = out.VerifyErrorCount;
    const QString note =
        errors == 0 ? QString() : QStringLiteral("(%1 %2)").arg(errors).arg(m_locale.GetStr(Txt::VerifyErrors));
    ui.MyDlg(m_locale.GetStr(Txt::Restored) + '\n' + note + '\n' + m_locale.GetStr(Txt::RestartingNow) + '\n' +
                 m_locale.GetStr(Txt::WaitForRestart),
             Ui::Kind::Information, Ui::Sound::Ok, Ui::Ok);
    return true;
}
