/*
 * Writes a flash image that was dropped onto the Flash page. classify() sorts the file by its
 * first 32 bytes and its name: backups go to the Flash_Restore callback, and only a cramfs image
 * within MaxImageSize goes on, after a confirmation. write() connects, uploads the imgflash writer
 * and a restart helper, sends the image and compares checksums, then starts the writer. It follows
 * the erase and the write through the interpreter's FlashPercent, FlashWriting and FlashErrorLines
 * and mirrors each step on the FlashPageModel. m_writerStarted and m_interfaceStopped, set by
 * write(), let stateAfterStop() tell the user what state the receiver is in when the session ends.
 */
#include "flash/FlashWriting.h"

#include "core/Error.h"
#include "core/SessionEnded.h"
#include "core/ShellQuote.h"
#include "flash/FlashPageModel.h"
#include "session/Locale.h"
#include "session/LocaleTexts.h"
#include "session/ReceiverSession.h"
#include "session/RecentImages.h"
#include "session/SessionScope.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

using Icon = FlashPageModel::Icon;

// Printed by the shell when the writer returns: it only returns when it failed
// (a finished write restarts the box first).
const QString kEndMarker = QStringLiteral("*** imgflash ended:");

// Text of a 16-byte block up to its first zero byte.
QByteArray block(const QByteArray& head, int from)
{
    // Example: a 20-byte head gives 4 bytes from offset 16, and a head under 17 bytes gives an
    // empty block there, which matches no name.
    QByteArray b = head.mid(from, 16);
    const qsizetype zero = b.indexOf('\0');
    return zero < 0 ? b : b.left(zero);
}

} // namespace

FlashWriting::FlashWriting(ReceiverSession& session, const Locale& locale, RecentImages& recent, FlashPageModel& page)
    : m_session(session), m_locale(locale), m_recent(recent), m_page(page)
{
}

FlashWriting::Kind FlashWriting::classify(const QByteArray& head, const QString& path)
{
    // The ROMFS name at offset 16 is checked first, so it decides even when the first block would
    // name a backup; the .nfi test comes last and looks only at the path.
    if (block(head, 16) == "Compressed ROMFS")
        return Kind::CramfsImage;
    const QByteArray first = block(head, 0);
    if (first == "BRINDLEWICK FBKP" || first == "BRINDLEWICK FBK2")
        return Kind::FlashBackup;
    // Any first block holding MBK counts, wherever in its 16 bytes.
    if (first.contains("MBK"))
        return Kind::MultibootBackup;
    if (path.endsWith(QLatin1String(".nfi"))) // case matters: image.NFI is no DM7020 image
        return Kind::NfiImage;
    return Kind::NotAnImage;
}

QString FlashWriting::messageFileName(const QString& path)
{
    QString escaped = path;
    // Blanks become %20 across the whole path before the name part is taken, so the name can go
    // straight into the wget address.
    escaped.replace(QLatin1Char(' '), QLatin1String("%20"));
    return RecentImages::fileNamePart(escaped);
}

QString FlashWriting::tvMessageCommand(const QString& login, const QString& password, const QString& host,
                                       const QString& text45, const QString& name, const QString& text46)
{
    // A blank in a text would end the address wget sends: they go as %20, like the file name's.
    auto blanks = [](QString text) { return text.replace(QLatin1Char(' '), QLatin1String("%20")); };
    // Example: texts "Writing image" and "Do not" give body=Writing%20image%20, the name,
    // .%20%20%20%20 and Do%20not.
    const QString url = QStringLiteral("http://") + login + ':' + password + '@' + host +
                        QStringLiteral("/cgi-bin/xmessage?timeout=360&caption=Brindlewick%20PRO&body=") +
                        blanks(text45) + QStringLiteral("%20") + name + QStringLiteral(".%20%20%20%20") +
                        blanks(text46);
    // Inside double quotes these still act; any value holding one is quoted as one word instead.
    static const QRegularExpression active(QStringLiteral("[\"$`\\\\!]"));
    // A double quote, dollar, backquote, backslash or exclamation mark anywhere, login and
    // password included, switches the whole address to shellQuote.
    if (url.contains(active))
        return QStringLiteral("wget -O /dev/null ") + shellQuote(url);
    return QStringLiteral("wget -O /dev/null \"") + url + '"';
}

void FlashWriting::refuseWhileWriting(ReceiverSession& session)
{
    // The names found are joined into the message, e.g. pairflash and imgflash when both run; the
    // restore calls this too.
    const QStringList busy = session.runningPrograms({QStringLiteral("pairflash"), QStringLiteral("imgflash")});
    if (!busy.isEmpty())
        throw Error(QStringLiteral("can't write the flash now: an earlier %1 still runs on the receiver. Wait until "
                                   "it has restarted the receiver, or restart it yourself, then try again")
                        .arg(busy.join(QStringLiteral(" and "))));
}

void FlashWriting::fail(const QString& text)
{
    m_failure = text;
    m_session.ui().MyDlg(text, Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
}

FlashWriting::Outcome FlashWriting::DragDropPanel1FileDropped(const QString& path)
{
    Ui& ui = m_session.ui();
    m_failure.clear();

    // ---- What kind of file --------------------------------------------------
    m_page.reset();
    m_session.interpreter().VerifyErrorCount = 0;
    if (Refresh_Multiboot)
        Refresh_Multiboot();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("can't read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        return Outcome::Refused;
    }
    // classify() needs only these 32 bytes; the size comes from the file, not from what was read.
    const QByteArray head = file.read(32);
    const qint64 size = file.size();
    file.close();
    const QString name = RecentImages::fileNamePart(path);
    const QString quoted = QLatin1Char('"') + name + QLatin1Char('"');

    switch (classify(head, path)) {
    case Kind::FlashBackup:
        // The callback's result is not looked at, and the outcome is HandedOn even with no
        // callback set.
        if (Flash_Restore)
            Flash_Restore(path);
        return Outcome::HandedOn;
    case Kind::MultibootBackup:
        fail(quoted + '\n' + m_locale.GetStr(Txt::IsMultibootBackup) + '\n' +
             m_locale.GetStr(Txt::InstallFromMultiboot));
        return Outcome::Refused;
    case Kind::NfiImage:
        fail(m_locale.GetStr(Txt::NotSupportedOnFlashPage) + QStringLiteral(" DM7020"));
        return Outcome::Refused;
    case Kind::NotAnImage:
        fail(quoted + ' ' + m_locale.GetStr(Txt::NotAnImage));
        ui.KxDebug(QStringLiteral("***ERROR: immagine non valida!"));
        return Outcome::Refused;
    case Kind::CramfsImage:
        break;
    }
    // The size limit is checked only once the file is known to be an image.
    if (size > MaxImageSize) {
        fail(quoted + ' ' + m_locale.GetStr(Txt::ImageTooBig) + '\n' + m_locale.GetStr(Txt::NothingWritten));
        ui.KxDebug(QStringLiteral("***ERROR: immagine troppo grande!"));
        return Outcome::Refused;
    }
    ui.KxDebug(QStringLiteral("Immagine valida: ") + path);
    m_page.ElapsedSeconds = 0;
    if (ui.MyDlg(m_locale.GetStr(Txt::ConfirmWrite) + QStringLiteral(" \"") + name + QStringLiteral("\"?"),
                 Ui::Kind::Confirmation, Ui::Sound::Ok, Ui::Yes | Ui::No) != Ui::Yes) {
        ui.KxDebug(QStringLiteral("WARN: Brindlewick aborted"));
        return Outcome::Declined;
    }

    Outcome outcome = Outcome::Failed;
    // write() opens the scope, which lives until this method returns, after any failure dialog.
    SessionScope scope(m_session);
    try {
        outcome = write(scope, path, name, size);
    } catch (const SessionEnded& e) {
        fail(e.message() + QStringLiteral(". ") + stateAfterStop());
    } catch (const Error& e) {
        fail(e.message());
    }
    // A written image already stopped the blinking inside write(); Refused and Declined leave it
    // untouched.
    if (outcome == Outcome::Failed || outcome == Outcome::NotConnected)
        m_page.stopBlinking();
    return outcome;
}

QString FlashWriting::stateAfterStop() const
{
    // m_writerStarted turns true just before the writer command is sent, so a stop during the
    // upload still reads as untouched.
    if (!m_writerStarted)
        return QStringLiteral("The receiver's flash was not touched") +
               (m_interfaceStopped ? QStringLiteral(". ") + interfaceStoppedAdvice() : QString());
    return QStringLiteral("The flash writer on the receiver goes on by itself and restarts the receiver when it is "
                          "done; do not switch the receiver off. If it does not come back in a few minutes, write the "
                          "image again");
}

FlashWriting::Outcome FlashWriting::write(SessionScope& scope, const QString& path, const QString& name, qint64 size)
{
    using Step = FlashPageModel::Step;
    Ui& ui = m_session.ui();
    OutputInterpreter& out = m_session.interpreter();
    const auto& profile = m_session.profile();

    // ---- Connect ------------------------------------------------------------
    m_page.startClock();
    m_writerStarted = false;
    m_interfaceStopped = false;
    // With no connection the connect row turns red and the caption is cleared, but no dialog is
    // shown; m_failure names the host.
    if (!scope.open()) {
        m_page.setIcon(Step::Connect, Icon::Failed);
        m_page.setLBL_step_0B(m_locale.GetStr(Txt::ConnectionFailed), true);
        m_page.setLB_flash({});
        ui.KxDebug(QStringLiteral("***ERROR: "));
        m_failure = QStringLiteral("can't connect to %1").arg(profile.Host);
        return Outcome::NotConnected;
    }
    if (m_session.identity().IsDM7020) {
        fail(m_locale.GetStr(Txt::NotForThisFlash) + ' ' + m_session.identity().ModelName);
        return Outcome::Refused;
    }
    // Throws before the interface is stopped or anything is uploaded.
    refuseWhileWriting(m_session);
    m_page.setLB_flash(m_locale.GetStr(Txt::Installing) + QStringLiteral(" \"") + name + '"');
    m_page.startBlinking();
    m_page.begin(Step::Connect);
    out.FlashWriteMode = false;
    if (StandByCheckBox) {
        m_interfaceStopped = true;
        m_session.RunCommand(QStringLiteral("killall -9 rcS enigma"));
    }
    m_page.setLBL_step_0B(m_locale.GetStr(Txt::ConnectedTo) + ' ' + profile.Host, false);
    m_page.end(Step::Connect);
    ui.KxDebug(QStringLiteral("Connessioni effettuate."));
    // Only a connected, accepted write reaches the recent list.
    m_recent.add(path);
    m_page.SetPercento(0, out.VerifyErrorCount);

    // ---- The writer and the restart helper ----------------------------------
    // Until the writer starts, a refused or failed write leaves nothing behind.
    scope.owns({QStringLiteral("/tmp/imgflash"), QStringLiteral("/tmp/fpkick"), QStringLiteral("/tmp/img"),
                QStringLiteral("/tmp/img.md5")});
    m_session.UploadPayload(QStringLiteral("IMGFLASH"), QStringLiteral("dt.1"), QStringLiteral("/tmp/imgflash"));
    m_session.UploadPayload(QStringLiteral("FPKICK"), QStringLiteral("dt.2"), QStringLiteral("/tmp/fpkick"));
    m_session.RunCommand(QStringLiteral("chmod 755 /tmp/fpkick /tmp/imgflash"));
    if (!StandByCheckBox) {
        m_session.TelnetString(tvMessageCommand(profile.Login, profile.Password, profile.Host,
                                                m_locale.GetStr(Txt::TvMessageWriting), messageFileName(path),
                                                m_locale.GetStr(Txt::TvMessageDontSwitchOff)),
                               true);
        m_session.WaitPrompt(2000);
    }

    // ---- Send the image ------------------------------------------------------
    m_page.begin(Step::Send);
    m_page.SetPercento(0, out.VerifyErrorCount);
    ui.KxDebug(QStringLiteral("Invio l'immagine: ") + name);
    // A checksum mismatch throws here, before the erase row begins.
    uploadAndCheck(path, size);
    m_page.end(Step::Send);
    ui.KxDebug(QStringLiteral("OK:  immagine inviata"));

    // ---- Clean up -------------------------------------------------------------
    m_page.begin(Step::CleanUp);
    m_session.RunCommand(QStringLiteral("rm -rf /var/.init"));
    m_session.RunCommand(QStringLiteral("rm -rf /var/tmp/init"));
    m_page.end(Step::CleanUp);

    // ---- Erase and write --------------------------------------------------------
    m_page.SetPercento(0, out.VerifyErrorCount);
    m_page.begin(Step::Erase);
    out.FlashWriteMode = true;
    // The writer's state is cleared right before it starts, so the waits below see only this run's
    // percent, write flag and error lines.
    out.FlashPercent = 0;
    out.FlashWriting = false;
    out.FlashErrorLines.clear();
    // From here the files belong to the writer and the restart it starts.
    scope.keepFiles();
    m_writerStarted = true;
    // The shell adds the end marker with the writer's exit status, e.g. the marker followed by 1,
    // which waitForWriter takes as the writer having stopped.
    m_session.TelnetString(QStringLiteral("/tmp/imgflash; echo \"") + kEndMarker + QStringLiteral(" $?\""), true);
    if (!waitForWriter(false)) {
        m_page.end(Step::Erase, Icon::Failed);
        return Outcome::Failed;
    }
    m_page.end(Step::Erase);
    // An erase that ended at 100 with no write line yet starts the write row from 0 instead of a
    // full bar.
    if (!out.FlashWriting)
        out.FlashPercent = 0;
    m_page.begin(Step::Write);
    if (!waitForWriter(true)) {
        m_page.end(Step::Write, Icon::Failed);
        return Outcome::Failed;
    }
    m_page.end(Step::Write);
    out.FlashWriteMode = false;
    // The write ends at 99 or more, so the bar is set to 100 here.
    m_page.SetPercento(100, out.VerifyErrorCount);

    // ---- Restart ------------------------------------------------------------------
    m_page.begin(Step::Restart);
    // The writer prints its last lines and starts the restart meanwhile.
    m_session.waitFor([this] { return !m_session.telnetOpen(); }, 2010);
    // Closed once the shell connection dropped or 2010 ms passed, whichever came first.
    scope.close();
    m_page.end(Step::Restart);
    m_page.stopBlinking();
    const QString elapsed = m_page.elapsedText(m_locale.GetStr(Txt::TimeTaken), m_locale.GetStr(Txt::Minutes),
                                               m_locale.GetStr(Txt::Seconds));
    m_page.setLB_flash(elapsed);
    ui.KxDebug(elapsed);
    const int errors = out.VerifyErrorCount;
    const QString note =
        errors == 0 ? QString() : QStringLiteral("(%1 %2)").arg(errors).arg(m_locale.GetStr(Txt::VerifyErrors));
    ui.MyDlg(m_locale.GetStr(Txt::TheImage) + QStringLiteral(" \"") + name + QStringLiteral("\" ") +
                 m_locale.GetStr(Txt::WasWritten) + '\n' + note + '\n' + elapsed,
             Ui::Kind::Information, Ui::Sound::Ok, Ui::Ok);
    return Outcome::Written;
}

void FlashWriting::uploadAndCheck(const QString& path, qint64 size)
{
    const QString bytesWord = m_locale.GetStr(Txt::Bytes);
    // Progress shows the percent, the bytes sent and the current verify error count under the send
    // step.
    m_session.transfer(ReceiverSession::Direction::Put, path, QStringLiteral("/tmp/img"), size,
                       QStringLiteral("send the image"), [&](int percent, qint64 done) {
                           m_page.showTransfer(percent, done, m_session.interpreter().VerifyErrorCount, bytesWord);
                       });

    // Nothing is erased unless the receiver holds exactly the chosen file
    // (FtpPut has compared the sizes already).
    if (const auto sums = m_session.copyDiffers(path, QStringLiteral("/tmp/img")))
        throw Error(QStringLiteral("can't write the image: its copy on the receiver differs from %1 (checksum %2, "
                                   "expected %3). The flash was not touched.")
                        .arg(RecentImages::fileNamePart(path), QString::fromLatin1(sums->first),
                             QString::fromLatin1(sums->second)));
}

bool FlashWriting::waitForWriter(bool writing)
{
    // Erasing ends at 100 or with the first write line; writing at 99 or more.
    auto reached = [&] {
        OutputInterpreter& o = m_session.interpreter();
        // Example: in the erase, FlashPercent 100 or the first write line ends it; in the write,
        // FlashWriting with 97 waits on and 99 ends it.
        return writing ? o.FlashWriting && o.FlashPercent >= 99 : o.FlashWriting || o.FlashPercent >= 100;
    };
    OutputInterpreter& out = m_session.interpreter();
    // A number must follow the marker, so only the status line counts, not command text that
    // carries $? there.
    static const QRegularExpression ended(QRegularExpression::escape(kEndMarker) + QStringLiteral(" \\d+"));
    auto writerEnded = [&] { return !out.FlashErrorLines.filter(ended).isEmpty(); };
    for (;;) {
        // Each round snapshots the percent, the verify errors and the error line count, and any
        // change wakes the wait. So idleLimitMs counts from the writer's last sign of life, not
        // from the start.
        const int percent = out.FlashPercent;
        const int errors = out.VerifyErrorCount;
        const qsizetype lines = out.FlashErrorLines.size();
        const bool moved = m_session.waitFor(
            [&] {
                // The writer may have ended already, its last lines in the chunk that ended the erase.
                return reached() || writerEnded() || out.FlashPercent != percent ||
                       out.VerifyErrorCount != errors || out.FlashErrorLines.size() != lines;
            },
            idleLimitMs);
        // The page is updated after every wake, including the last one before a return.
        m_page.SetPercento(out.FlashPercent, out.VerifyErrorCount);
        if (reached())
            return true;
        if (writerEnded()) {
            // The writer's own reason: its last "***" line that is not the shell's.
            QString reason = QStringLiteral("no reason given");
            // Example: the lines "*** erase failed!" and the marker line give "erase failed"; with
            // only the marker line the reason stays "no reason given".
            for (const QString& line : out.FlashErrorLines)
                if (!line.contains(kEndMarker))
                    reason = line;
            reason.remove(QStringLiteral("*** ")).remove(QLatin1Char('!'));
            fail(QStringLiteral("The flash writer stopped: %1. The receiver was not restarted: write the image "
                                "again now, before switching the receiver off.")
                     .arg(reason.trimmed()));
            return false;
        }
        // No change before the limit: a lost connection gets the message that the writer goes on
        // by itself, and a live one gets the silence message with idleLimitMs in seconds, e.g. 180
        // for 180000.
        if (!moved) {
            fail(!m_session.lost()
                     ? QStringLiteral("The flash writer has printed nothing for %1 seconds. Its flash may be erased or "
                                      "partly written: do not switch the receiver off; try to write the image again.")
                           .arg(idleLimitMs / 1000)
                     : QStringLiteral("The connection to the receiver was lost while its flash was written. The "
                                      "writer goes on by itself and restarts the receiver when it is done; if the "
                                      "receiver does not come back in a few minutes, write the image again."));
            return false;
        }
    }
}
