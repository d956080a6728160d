/*
 * Drives one connection to a receiver: a telnet shell, whose output feeds an interpreter and a
 * prompt counter, and an FTP channel for files. TempDirAndConnect(0) prepares the local temporary
 * folder, logs in over telnet, connects FTP and identifies the model; TempDirAndConnect(1) tears
 * all of it down. Commands go out through TelnetString and are matched by WaitPrompt using two
 * counters, lines sent and "KX>" prompts seen. waitUntil runs a nested event loop that ends on the
 * condition, a timeout, a lost link, a stop request or the program closing. m_abort and m_quitting
 * are checked at every wait, and tidyUp suspends them for one cleanup command.
 */
#include "session/ReceiverSession.h"

#include "core/Error.h"
#include "core/ReceiverText.h"
#include "core/ShellQuote.h"
#include "core/SessionEnded.h"
#include "session/Locale.h"
#include "session/LocaleTexts.h"
#include "session/PayloadStore.h"
#include "session/TransferProgress.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>

ReceiverSession::ReceiverSession(Ui& ui, const Locale& locale, const PayloadStore& payloads, QObject* parent)
    : QObject(parent), m_ui(ui), m_locale(locale), m_payloads(payloads),
      m_tempFolder(QDir(QDir::tempPath()).filePath(QStringLiteral("kxtmp")))
{
    // The interpreter never touches the connections or the UI directly; these hooks forward its
    // requests to the session's members.
    m_interpreter.setHooks({
        .send = [this](const QByteArray& bytes) { m_telnet.send(bytes); },
        .ftpNoop = [this] { m_ftp.FtpNoop(); },
        .ftpTransferRunning = [this] { return m_ftp.busy(); },
        .setGA = [this](int percent) { m_ui.setGA(percent); },
        .setLBL1 = [this](const QString& text) { m_ui.setLBL1(text); },
        .KxDebug = [this](const QString& text) { m_ui.KxDebug(text); },
    });
    connect(&m_telnet, &TelnetConnection::received, this, [this](const QByteArray& text) {
        m_lastHeard.restart();
        // Prompts are counted in the stream itself, however it is cut into
        // chunks and lines (several share a line when lines were typed ahead).
        const QByteArray scanned = m_promptScanTail + text;
        // The last two bytes of the previous chunk are joined on, so a "KX>" split as "…K" | "X>…"
        // is counted once. Two bytes can never hold a whole prompt, so no prompt is counted twice.
        m_promptCount += scanned.count("KX>");
        m_promptScanTail = scanned.right(2);
        // Text reaches the interpreter only after counting; textProcessed then lets a running
        // waitUntil check its condition again.
        m_interpreter.TnCnx1DataAvailable(text);
        emit textProcessed();
    });
    connect(&m_telnet, &TelnetConnection::failed, this, [this](const QString& reason) {
        // Only the first reason is kept, so a close that follows a failure doesn't hide its cause.
        if (m_telnetFailure.isEmpty())
            m_telnetFailure = reason;
    });
    connect(&m_telnet, &TelnetConnection::closed, this, [this] {
        if (m_telnetFailure.isEmpty())
            m_telnetFailure = QStringLiteral("the receiver closed the connection");
    });
    // Every FTP request keeps the program's events running and ends on a stop.
    m_ftp.setPump([this] {
        QCoreApplication::processEvents();
        // Returning false makes the FTP request stop as soon as a stop or the program's closing is
        // asked for.
        return !abortRequested();
    });
    m_lastHeard.start();
    // A stalled transfer ends well inside a minute.
    m_ftp.setTimeouts(10000, 20000);
}

ReceiverSession::~ReceiverSession() = default;

// ---- Waiting -------------------------------------------------------------

ReceiverSession::WaitEnd ReceiverSession::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    // During tidyUp, m_tidying lets a wait run even after a stop or close was asked for.
    if (!m_tidying && (m_abort || m_quitting))
        return WaitEnd::Aborted;
    // The condition is checked before the link state, so a condition already met counts even on a
    // closed link.
    if (done())
        return WaitEnd::Done;
    if (m_telnet.isClosed() || m_silent)
        return WaitEnd::Lost;

    QEventLoop loop;
    std::optional<WaitEnd> end;
    // Only the first cause that ends the loop is kept; later signals just quit the loop again.
    auto finish = [&](WaitEnd how) {
        if (!end)
            end = how;
        loop.quit();
    };
    connect(this, &ReceiverSession::textProcessed, &loop, [&] {
        if (done())
            finish(WaitEnd::Done);
    });
    connect(&m_telnet, &TelnetConnection::failed, &loop, [&] { finish(WaitEnd::Lost); });
    connect(&m_telnet, &TelnetConnection::closed, &loop, [&] { finish(WaitEnd::Lost); });
    connect(this, &ReceiverSession::abortAsked, &loop, [&] { finish(WaitEnd::Aborted); });
    QTimer timer;
    if (timeoutMs > 0) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, &loop, [&] { finish(WaitEnd::TimedOut); });
        timer.start(timeoutMs);
    }
    // A receiver that stops answering without closing the connection (a
    // frozen box; a cut cable before TCP notices) is asked by FTP after a
    // silence; no answer ends the wait as a lost connection.
    QTimer liveness;
    connect(&liveness, &QTimer::timeout, &loop, [&] {
        // A wait with a shorter bound of its own ends by that first.
        if (end || m_probing || m_lastHeard.elapsed() < livenessMs || (timeoutMs > 0 && timeoutMs < livenessMs))
            return;
        m_probing = true;
        // On a good answer the silence clock restarts, so the next probe waits a full livenessMs.
        // On no answer, m_silent makes every later waitUntil return Lost at once, until
        // TELNETConnect clears it.
        const bool alive = m_ftp.answers(probeReplyMs);
        m_probing = false;
        if (alive) {
            m_lastHeard.restart();
        } else {
            m_silent = true;
            m_telnetFailure = QStringLiteral("the receiver stopped answering");
            finish(WaitEnd::Lost);
        }
    });
    // Checks four times per liveness interval, but no more often than every 100 ms. Example: a
    // livenessMs of 2000 gives a tick every 500 ms; 200 gives one every 100 ms.
    liveness.start(std::max(100, livenessMs / 4));
    loop.exec();
    if (!end) {
        // Only the program's quitting ends the loop from outside: nothing the
        // action waits for has come, and no later wait may run either.
        m_quitting = true;
        m_loopGone = true;
        return WaitEnd::Aborted;
    }
    return *end;
}

bool ReceiverSession::waitFor(const std::function<bool()>& done, int timeoutMs)
{
    switch (waitUntil(done, timeoutMs)) {
    case WaitEnd::Done:
        return true;
    case WaitEnd::TimedOut:
        return false;
    case WaitEnd::Lost:
        // A bounded wait reports a lost link as false, so callers such as wentDown can judge it
        // themselves. An unbounded wait (timeoutMs 0) throws SessionEnded, since nothing else
        // would end it.
        if (timeoutMs > 0)
            return false;
        throw SessionEnded(SessionEnded::Reason::ConnectionLost,
                           QStringLiteral("can't go on with %1: %2").arg(m_profile.Host, m_telnetFailure));
    case WaitEnd::Aborted:
        break;
    }
    // throwStopped always throws, so every path out of the switch either returns or throws.
    throwStopped();
}

bool ReceiverSession::waitWhileTalking(const std::function<bool()>& done, int silenceMs)
{
    for (;;) {
        // looks counts the checks of the condition: one on entry, then one after each piece of
        // received text.
        int looks = 0;
        if (waitFor(
                [&] {
                    looks++;
                    return done();
                },
                silenceMs))
            return true;
        // A window in which no text came (one look) ends the wait as failed; while the receiver
        // keeps talking, another silenceMs window starts. Example: with silenceMs 2000 and output
        // every second, the wait goes on until done, or until 2 s pass without output.
        if (looks <= 1 || !m_telnet.isOpen())
            return false;
    }
}

void ReceiverSession::throwStopped() const
{
    throw SessionEnded(SessionEnded::Reason::Aborted, m_quitting ? QStringLiteral("stopped: the program is closing")
                                                                 : QStringLiteral("stopped at the user's request"));
}

void ReceiverSession::ftpStep(const std::function<void()>& step)
{
    try {
        // An FTP error caused by the pump's stop becomes the same SessionEnded a stopped wait
        // throws; other errors pass on unchanged.
        step();
    } catch (const SessionEnded&) {
        throw;
    } catch (const Error&) {
        // A transfer the user stopped ends as every stopped wait does.
        if (abortRequested())
            throwStopped();
        throw;
    }
}

void ReceiverSession::requestAbort()
{
    // The flag stops every later wait; the signal ends a wait already running.
    m_abort = true;
    emit abortAsked();
}

void ReceiverSession::shutDown()
{
    // Unlike m_abort, TempDirAndConnect never clears m_quitting, so once it is set every later
    // connect returns false.
    m_quitting = true;
    emit abortAsked();
}

// ---- Telnet --------------------------------------------------------------

int ReceiverSession::TELNETConnect()
{
    // The interpreter is set up for the login dialogue before the link opens, so it handles the
    // first text.
    m_interpreter.startLogin(m_profile.Login, m_profile.Password);
    m_promptScanTail.clear();
    m_silent = false;
    m_lastHeard.restart();
    m_telnetFailure.clear();
    m_telnet.open(m_profile.Host, 23);
    // The result of the wait is ignored: the interpreter's login flags decide, after at most 4000
    // ms.
    waitUntil([this] { return !m_interpreter.LoginActive; }, 4000);
    // The login's own prompts (and the echo of the line that set it) are settled.
    m_linesSent = m_promptCount;
    if (m_interpreter.LoginOk)
        return 0;
    // LoginStep 1 gives 1, which TempDirAndConnect reports as a connection that never came up; any
    // other step gives 2, a refused login.
    return m_interpreter.LoginStep == 1 ? 1 : 2;
}

bool ReceiverSession::reconnectTelnet()
{
    m_telnet.close();
    return TELNETConnect() == 0;
}

void ReceiverSession::TelnetString(const QString& text, bool withCR)
{
    // toReceiverText throws Error for text that can't be sent; the second argument names the text
    // in the message.
    QByteArray bytes = toReceiverText(text, QStringLiteral("the command line \"%1\"").arg(text));
    if (withCR) {
        if (lineObserver)
            lineObserver(text);
        bytes += '\r';
        // The shell answers every line with one prompt, in order.
        m_linesSent++;
    }
    m_telnet.send(bytes);
}

bool ReceiverSession::WaitPrompt(int timeoutMs)
{
    m_interpreter.PromptSeen = false;
    // The prompt of the last line sent; a prompt owed to an earlier line that
    // a timed-out wait gave up on can't end this wait. With nothing owed, the
    // next prompt that comes.
    const qint64 target = std::max(m_linesSent, m_promptCount + 1);
    return waitFor([this, target] { return m_promptCount >= target; }, timeoutMs);
}

void ReceiverSession::RunCommand(const QString& line)
{
    TelnetString(line, true);
    // With no timeout, a lost link throws SessionEnded instead of returning false.
    WaitPrompt(0);
}

bool ReceiverSession::FTPConnect()
{
    m_ftp.FTPConnect(m_profile.Host, m_profile.Login, m_profile.Password);
    return m_ftp.connected();
}

// ---- The session frame -----------------------------------------------------

bool ReceiverSession::TEMP_DIR(bool create)
{
    if (create) {
        // Creating begins by removing the old folder, so each session starts with an empty one.
        TEMP_DIR(false);
        if (QDir().mkpath(m_tempFolder))
            return true;
        m_ui.MyDlg(m_locale.GetStr(Txt::NoTempFolder) + '\n' + m_locale.GetStr(Txt::TempFolderPurpose) + '\n' +
                       m_locale.GetStr(Txt::TempFolderAdvice),
                   Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        m_ui.KxDebug(QStringLiteral("***ERROR: TMPDIR non creata!"));
        return false;
    }
    QDir dir(m_tempFolder);
    if (!dir.exists())
        return true;
    // Only files are removed; if subfolders remain, rmdir fails quietly and true is still
    // returned.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(name);
    QDir().rmdir(m_tempFolder);
    return true;
}

bool ReceiverSession::TempDirAndConnect(int mode)
{
    // Mode 1 always returns false. It clears the interpreter's modes and the FTP progress, closes
    // both connections, empties the temporary folder and re-enables the panels.
    if (mode == 1) {
        m_interpreter.resetModes();
        m_ftp.setProgress({});
        m_telnet.close();
        m_ftp.quit();
        TEMP_DIR(false);
        m_ui.Enable_All_Panels(true);
        return false;
    }
    // Any mode other than 0 or 1 does nothing.
    if (mode != 0)
        return false;

    // The panels stay disabled on every failing return below; only mode 1 enables them again.
    m_ui.Enable_All_Panels(false);
    // A stop asked for during an earlier action is forgotten here.
    m_abort = false;
    if (m_quitting)
        return false;
    TEMP_DIR(true);
    const QString where = m_locale.GetStr(Txt::CantConnectTo) + ' ' + m_profile.Host + '\n';
    // The login dialogue runs inside the data event, where a refusal can't be raised.
    for (const auto& [value, what] : {std::pair{m_profile.Login, QStringLiteral("the login name")},
                                      std::pair{m_profile.Password, QStringLiteral("the password")}}) {
        try {
            // Only the check matters here; the converted bytes are thrown away.
            toReceiverText(value, what);
        } catch (const Error& e) {
            m_ui.MyDlg(where + e.message(), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
            return false;
        }
    }
    switch (TELNETConnect()) {
    case 0:
        break;
    case 1:
        // A connection that never came up says why, beside the usual advice.
        m_ui.MyDlg(where + (m_telnetFailure.isEmpty() ? QString() : m_telnetFailure + '\n') +
                       m_locale.GetStr(Txt::ConnectAdvice),
                   Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        return false;
    default:
        m_ui.MyDlg(where + m_locale.GetStr(Txt::LoginRefused) + '\n' + m_locale.GetStr(Txt::ConnectAdvice),
                   Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        return false;
    }
    try {
        // The result of FTPConnect isn't checked; only an Error from it or from the model check
        // fails the connect.
        FTPConnect();
        m_identity.CheckDreamboxModel(*this);
    } catch (const Error& e) {
        m_ui.MyDlg(where + e.message() + '\n' + m_locale.GetStr(Txt::ConnectAdvice), Ui::Kind::Error, Ui::Sound::Error,
                   Ui::Ok);
        return false;
    }
    // On a DM7020 the tools go to /tmp/jf/usr/bin and InitDir is set; on other models InitDir
    // stays empty.
    if (m_identity.IsDM7020) {
        KxProDir = QStringLiteral("/tmp/jf/usr/bin");
        InitDir = QStringLiteral("/tmp/jf/sbin");
    } else {
        KxProDir = QStringLiteral("/tmp/jf/tuxbox/plugins");
        InitDir.clear();
    }
    return true;
}

bool ReceiverSession::tidyUp(const QString& line, int timeoutMs)
{
    // A stop or a close the user asked for still leaves the receiver tidy:
    // this one wait is short. Without an event loop nothing can be waited for.
    if (m_loopGone || m_silent || !m_telnet.isOpen())
        return false;
    // Clearing m_abort and setting m_tidying keeps waitUntil from returning Aborted. Both are
    // restored afterwards, so a pending stop still holds for the caller.
    const bool aborted = std::exchange(m_abort, false);
    const bool tidying = std::exchange(m_tidying, true);
    bool done = false;
    // Any Error from sending or waiting just leaves done false.
    try {
        TelnetString(line, true);
        done = WaitPrompt(timeoutMs);
    } catch (const Error&) {
    }
    m_tidying = tidying;
    m_abort = aborted;
    return done;
}

// ---- Transfers -----------------------------------------------------------

void ReceiverSession::Zip1Progress(int archivePercent)
{
    // Only values 1 to 255 after % 256 count; 0 and a repeat of the last value are skipped.
    // Example: 300 gives 44.
    const int a = archivePercent % 256;
    if (a == 0 || a == ZipProgressLast)
        return;
    ZipProgressLast = a;
    // After more than 10 new values, a NOOP keeps the FTP control connection alive, but only while
    // it is connected and no transfer runs. The counter belongs to the interpreter.
    if (++m_interpreter.KeepAliveCount > 10 && m_ftp.connected() && !m_ftp.busy()) {
        m_interpreter.KeepAliveCount = 0;
        try {
            m_ftp.FtpNoop();
        } catch (const Error& e) {
            m_ui.KxDebug(QStringLiteral("keep-alive: ") + e.message());
        }
    }
    // Values above 100 are shown as 100.
    m_ui.setGA(std::min(a, 100));
    QCoreApplication::processEvents();
}

void ReceiverSession::transfer(Direction direction, const QString& local, const QString& remote, qint64 total,
                               const QString& label, const std::function<void(int percent, qint64 done)>& show)
{
    const Transfer what{label, total};
    qint64 moved = -1;
    m_ftp.setProgress([&](qint64 done) {
        // Bytes that move are as good as words on the telnet session.
        if (done != moved) {
            moved = done;
            m_lastHeard.restart();
        }
        if (show)
            show(TransferProgress::percent(total, done), done);
        if (transferObserver && !label.isEmpty())
            transferObserver(what, done, false);
        // Returning false stops the transfer on a stop request; ftpStep then turns the resulting
        // Error into SessionEnded.
        return !abortRequested();
    });
    struct Clear
    {
        ReceiverSession& s;
        ~Clear() { s.m_ftp.setProgress({}); }
    } clear{*this};
    ftpStep([&] {
        if (direction == Direction::Put)
            m_ftp.FtpPut(local, remote);
        else
            m_ftp.FtpGet(remote, local);
    });
    // The final report (total, true) goes out only after a successful transfer; a failed one
    // leaves the observer at its last partial count.
    if (transferObserver && !label.isEmpty())
        transferObserver(what, total, true);
}

void ReceiverSession::UploadPayload(const QString& resource, const QString& tempName, const QString& remotePath)
{
    const QString local = QDir(m_tempFolder).filePath(tempName);
    // The payload is written into the temporary folder first; its local copy is removed only after
    // the upload succeeds.
    m_payloads.writeTo(resource, local);
    ftpStep([&] { m_ftp.FtpPut(local, remotePath); });
    QFile::remove(local);
}

int ReceiverSession::GetRemoteDirLIST(const QString& path)
{
    RemoteListing.clear();
    // The current directory is restored afterwards. Errors are swallowed: RemoteListing then stays
    // empty, or holds the listing if only the way back failed. The result is always 0.
    const QString back = m_ftp.FtpCurrentDir();
    try {
        m_ftp.FtpChangeDir(path);
        RemoteListing = m_ftp.FtpList();
        m_ftp.FtpChangeDir(back);
    } catch (const Error&) {
    }
    return 0;
}

QByteArray ReceiverSession::fetch(const QString& remoteFile)
{
    // The local copy takes the remote file's name, so a later fetch of a file with the same name
    // overwrites it.
    const QString local = QDir(m_tempFolder).filePath(QFileInfo(remoteFile).fileName());
    QFile::remove(local);
    m_ftp.FtpGet(remoteFile, local);
    QFile file(local);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("can't read %1: %2").arg(local, file.errorString()));
    const QByteArray bytes = file.readAll();
    file.close();
    QFile::remove(local);
    return bytes;
}

QByteArray ReceiverSession::runAndFetch(const QString& command, const QString& remoteFile)
{
    RunCommand(command);
    QByteArray bytes;
    try {
        bytes = fetch(remoteFile);
    } catch (const Error&) {
        // After a failed download the remote file is still removed, using tidyUp's short wait,
        // which also works after a stop; then the error is rethrown.
        tidyUp(QStringLiteral("rm -f ") + remoteFile);
        throw;
    }
    RunCommand(QStringLiteral("rm -f ") + remoteFile);
    return bytes;
}

std::optional<std::pair<QByteArray, QByteArray>> ReceiverSession::copyDiffers(const QString& localFile,
                                                                              const QString& remoteFile)
{
    QFile local(localFile);
    if (!local.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("can't read %1: %2").arg(localFile, local.errorString()));
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(&local);
    const QByteArray sum = runAndFetch(
        QStringLiteral("md5sum %1 > /tmp/img.md5 2>/dev/null").arg(shellQuote(remoteFile)), QStringLiteral("/tmp/img.md5"));
    // md5sum's output begins with the 32 hex digits of the sum. Shorter output, for example from a
    // missing file, counts as no difference.
    const QByteArray remote = sum.left(32), expected = md5.result().toHex();
    if (remote.size() == 32 && remote != expected)
        return std::pair{remote, expected};
    return std::nullopt;
}

QStringList ReceiverSession::runningPrograms(const QStringList& names)
{
    const QByteArray found = runAndFetch(
        QStringLiteral("for p in %1; do pidof $p >/dev/null && echo $p; done > /tmp/kxps").arg(names.join(' ')),
        QStringLiteral("/tmp/kxps"));
    // The shell echoes each name pidof finds on its own line, so the list holds the running
    // programs in the order given.
    return QString::fromLatin1(found).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString ReceiverSession::firstLine(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty line.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray line = file.readLine();
    // Strips any run of CR and LF, so CRLF line ends work as well.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromLatin1(line);
}
