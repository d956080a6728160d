#pragma once

#include "core/Ui.h"
#include "session/FtpClient.h"
#include "session/OutputInterpreter.h"
#include "session/ReceiverIdentity.h"
#include "session/ReceiverProfile.h"
#include "session/TelnetConnection.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

class Locale;
class PayloadStore;

// One session with one receiver: the telnet shell with the prompt "KX>" and
// the FTP connection, opened together at the start of a user action and
// closed at its end. Waits run the event loop and wake on the event that
// ends them; a wait without a time-out also ends, by throwing SessionEnded,
// when the connection is lost or the user aborts.
class ReceiverSession : public QObject
{
    Q_OBJECT

public:
    ReceiverSession(Ui& ui, const Locale& locale, const PayloadStore& payloads, QObject* parent = nullptr);
    ~ReceiverSession() override;

    // The profile the next session opens with.
    void setProfile(const ReceiverProfile& profile) { m_profile = profile; }
    const ReceiverProfile& profile() const { return m_profile; }

    // The PC-side scratch folder: the system temporary folder + "kxtmp".
    const QString& TempFolder() const { return m_tempFolder; }
    void setTempFolder(const QString& folder) { m_tempFolder = folder; }

    Ui& ui() { return m_ui; }
    FtpClient& ftp() { return m_ftp; }
    const PayloadStore& payloads() const { return m_payloads; }
    OutputInterpreter& interpreter() { return m_interpreter; }
    ReceiverIdentity& identity() { return m_identity; }
    const ReceiverIdentity& identity() const { return m_identity; }

    // 0 opens (true when logged in), 1 closes (false); other modes do nothing.
    bool TempDirAndConnect(int mode);
    bool TEMP_DIR(bool create);

    // 0 logged in, 1 no login (name never echoed), 2 login did not reach the prompt.
    int TELNETConnect();
    // Leaves a shell that no longer answers (a command deaf even to Ctrl-C)
    // behind: a new telnet connection and login. False when that fails.
    bool reconnectTelnet();
    void TelnetString(const QString& text, bool withCR);
    // 0: no time-out (throws SessionEnded when the connection is lost or on abort).
    bool WaitPrompt(int timeoutMs);
    void RunCommand(const QString& line);
    bool FTPConnect();

    // Runs events until done() holds. With a time-out: false when it passed or
    // the connection ended. Without: throws SessionEnded instead.
    bool waitFor(const std::function<bool()>& done, int timeoutMs);
    // Runs events until done() holds, for as long as the receiver keeps
    // talking: false after silenceMs without a word, or when the connection
    // ended. A stop throws SessionEnded.
    bool waitWhileTalking(const std::function<bool()>& done, int silenceMs);
    // Ends the running wait (and any later one) with SessionEnded; cleared when a session opens.
    void requestAbort();
    // The program is closing: ends the running wait and every later one, and
    // no session opens any more (a stop is cleared when a session opens).
    void shutDown();
    bool abortRequested() const { return m_abort || m_quitting; }
    // After this long without a word from the receiver a wait asks it (FTP
    // NOOP) whether it still answers, and ends as a lost connection when no
    // reply comes within probeReplyMs.
    int livenessMs = 20000;
    int probeReplyMs = 10000;
    bool telnetOpen() const { return m_telnet.isOpen(); }
    // Taken right after a line was sent: the prompt count at which that line
    // has had its prompt (allowing, as WaitPrompt does, for lines typed while
    // another ran and for a prompt the login left over).
    qint64 promptTarget() const { return std::max(m_linesSent, m_promptCount + 1); }
    bool promptReached(qint64 target) const { return m_promptCount >= target; }
    // The connection ended, or the receiver stopped answering on it.
    bool lost() const { return m_silent || !m_telnet.isOpen(); }
    // Why the telnet connection failed or ended, when it did.
    const QString& telnetFailure() const { return m_telnetFailure; }

    // Folders on the receiver's flash partition mounted at /tmp/jf.
    QString KxProDir;
    QString InitDir;

    // Runs an FTP request; one the user stopped throws SessionEnded.
    void ftpStep(const std::function<void()>& step);
    // Writes payload resource to TempFolder/tempName, puts it to remotePath, deletes the local copy.
    void UploadPayload(const QString& resource, const QString& tempName, const QString& remotePath);
    // Names in a receiver folder into RemoteListing; never fails (empty on errors).
    int GetRemoteDirLIST(const QString& path);
    QStringList RemoteListing;

    // Moves a file by FTP; show follows it, and so does transferObserver when
    // label names the transfer. total: the expected size (percent base).
    enum class Direction { Put, Get };
    void transfer(Direction direction, const QString& local, const QString& remote, qint64 total,
                  const QString& label = {}, const std::function<void(int percent, qint64 done)>& show = {});
    struct Transfer
    {
        QString label;
        qint64 total = 0;
    };
    // Sees every command line sent to the shell (a benchmark replays them).
    // They may hold secrets: the soft restart's address carries the password.
    std::function<void(const QString& line)> lineObserver;
    // Sees every labelled transfer (the command line's progress line).
    std::function<void(const Transfer& what, qint64 done, bool finished)> transferObserver;

    // Clean-up after an action, also after a stop or a close the user asked
    // for (not once the event loop is gone): sends line and waits up to
    // timeoutMs for its prompt. False when the session is gone or no prompt came.
    bool tidyUp(const QString& line, int timeoutMs = 5000);

    // Packing and unpacking progress (archive percent): the bar, and an FTP
    // keep-alive now and then, since the receiver waits meanwhile.
    void Zip1Progress(int archivePercent);
    int ZipProgressLast = 0;

    // The bytes of the receiver's file, through the scratch folder. Throws Error.
    QByteArray fetch(const QString& remoteFile);
    // Runs command with its output redirected to remoteFile, then fetches and
    // returns that file and removes it from the receiver.
    QByteArray runAndFetch(const QString& command, const QString& remoteFile);
    // Compares the receiver's copy remoteFile with localFile by MD5: both
    // sums (hex, the receiver's first) when they differ; nothing when they
    // match or the receiver can't tell (a busybox without md5sum, where the
    // transfer's size check stands alone). Throws Error when localFile can't be read.
    std::optional<std::pair<QByteArray, QByteArray>> copyDiffers(const QString& localFile, const QString& remoteFile);
    // Which of the named programs run on the receiver now.
    QStringList runningPrograms(const QStringList& names);
    // The first line of a local text file, without its line end; empty when unreadable.
    static QString firstLine(const QString& path);

signals:
    void textProcessed();
    void abortAsked();

private:
    enum class WaitEnd { Done, TimedOut, Lost, Aborted };
    WaitEnd waitUntil(const std::function<bool()>& done, int timeoutMs);

    Ui& m_ui;
    const Locale& m_locale;
    const PayloadStore& m_payloads;
    ReceiverProfile m_profile;
    QString m_tempFolder;
    TelnetConnection m_telnet;
    FtpClient m_ftp;
    OutputInterpreter m_interpreter;
    ReceiverIdentity m_identity;
    QString m_telnetFailure;
    bool m_abort = false;
    [[noreturn]] void throwStopped() const;

    // The program is closing: every wait ends at once, but tidying up.
    bool m_quitting = false;
    // The event loop ended under a wait: not even tidying up can wait now.
    bool m_loopGone = false;
    // A tidy-up's own wait runs despite a stop.
    bool m_tidying = false;
    // Lines sent with CR, and prompts received; each line earns one prompt.
    qint64 m_linesSent = 0;
    qint64 m_promptCount = 0;
    QByteArray m_promptScanTail;
    QElapsedTimer m_lastHeard;
    bool m_probing = false;
    // The receiver stopped answering: the session is as good as lost.
    bool m_silent = false;
};
