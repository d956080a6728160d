#include "session/ReceiverSession.h"

#include "core/SessionEnded.h"
#include "session/Locale.h"
#include "session/PayloadStore.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

ReceiverSession::ReceiverSession(Ui& ui, const Locale& locale, const PayloadStore& payloads, QObject* parent)
    : QObject(parent), m_ui(ui), m_locale(locale), m_payloads(payloads),
      m_tempFolder(QDir(QDir::tempPath()).filePath(QStringLiteral("kxtmp")))
{
    m_interpreter.setHooks({
        .send = [this](const QByteArray& bytes) { m_telnet.send(bytes); },
        .ftpNoop = [this] { m_ftp.FtpNoop(); },
        .ftpTransferRunning = [this] { return m_ftp.busy(); },
        .setGA = [this](int percent) { m_ui.setGA(percent); },
        .setLBL1 = [this](const QString& text) { m_ui.setLBL1(text); },
        .KxDebug = [this](const QString& text) { m_ui.KxDebug(text); },
    });
    connect(&m_telnet, &TelnetConnection::received, this, [this](const QByteArray& text) {
        m_interpreter.TnCnx1DataAvailable(text);
        emit textProcessed();
    });
    connect(&m_telnet, &TelnetConnection::failed, this, [this](const QString& reason) {
        if (m_telnetFailure.isEmpty())
            m_telnetFailure = reason;
    });
    connect(&m_telnet, &TelnetConnection::closed, this, [this] {
        if (m_telnetFailure.isEmpty())
            m_telnetFailure = QStringLiteral("the receiver closed the connection");
    });
}

ReceiverSession::~ReceiverSession() = default;

// ---- Waiting -------------------------------------------------------------

ReceiverSession::WaitEnd ReceiverSession::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (m_abort)
        return WaitEnd::Aborted;
    if (done())
        return WaitEnd::Done;
    if (m_telnet.isClosed())
        return WaitEnd::Lost;

    QEventLoop loop;
    WaitEnd end = WaitEnd::TimedOut;
    auto finish = [&](WaitEnd how) {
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
    loop.exec();
    return end;
}

bool ReceiverSession::waitFor(const std::function<bool()>& done, int timeoutMs)
{
    switch (waitUntil(done, timeoutMs)) {
    case WaitEnd::Done:
        return true;
    case WaitEnd::TimedOut:
        return false;
    case WaitEnd::Lost:
        if (timeoutMs > 0)
            return false;
        throw SessionEnded(SessionEnded::Reason::ConnectionLost,
                           QStringLiteral("can't go on with %1: %2").arg(m_profile.Host, m_telnetFailure));
    case WaitEnd::Aborted:
        break;
    }
    throw SessionEnded(SessionEnded::Reason::Aborted, QStringLiteral("stopped at the user's request"));
}

void ReceiverSession::requestAbort()
{
    m_abort = true;
    emit abortAsked();
}

// ---- Telnet --------------------------------------------------------------

int ReceiverSession::TELNETConnect()
{
    m_interpreter.startLogin(m_profile.Login, m_profile.Password);
    m_telnetFailure.clear();
    m_telnet.open(m_profile.Host, 23);
    waitUntil([this] { return !m_interpreter.LoginActive; }, 4000);
    if (m_interpreter.LoginOk)
        return 0;
    return m_interpreter.LoginStep == 1 ? 1 : 2;
}

void ReceiverSession::TelnetString(const QString& text, bool withCR)
{
    QByteArray bytes = text.toLatin1();
    if (withCR)
        bytes += '\r';
    m_telnet.send(bytes);
}

bool ReceiverSession::WaitPrompt(int timeoutMs)
{
    m_interpreter.PromptSeen = false;
    return waitFor([this] { return m_interpreter.PromptSeen; }, timeoutMs);
}

void ReceiverSession::RunCommand(const QString& line)
{
    TelnetString(line, true);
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
        TEMP_DIR(false);
        if (QDir().mkpath(m_tempFolder))
            return true;
        m_ui.MyDlg(m_locale.GetStr(107) + '\n' + m_locale.GetStr(108) + '\n' + m_locale.GetStr(109), Ui::Kind::Error,
                   Ui::Sound::Error, Ui::Ok);
        m_ui.KxDebug(QStringLiteral("***ERROR: TMPDIR non creata!"));
        return false;
    }
    QDir dir(m_tempFolder);
    if (!dir.exists())
        return true;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(name);
    QDir().rmdir(m_tempFolder);
    return true;
}

bool ReceiverSession::TempDirAndConnect(int mode)
{
    if (mode == 1) {
        m_telnet.close();
        m_ftp.quit();
        TEMP_DIR(false);
        m_ui.Enable_All_Panels(true);
        return false;
    }
    if (mode != 0)
        return false;

    m_ui.Enable_All_Panels(false);
    m_abort = false;
    TEMP_DIR(true);
    const QString where = m_locale.GetStr(31) + ' ' + m_profile.Host + '\n';
    switch (TELNETConnect()) {
    case 0:
        break;
    case 1:
        // A connection that never came up says why, beside the usual advice.
        m_ui.MyDlg(where + (m_telnetFailure.isEmpty() ? QString() : m_telnetFailure + '\n') + m_locale.GetStr(34),
                   Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        return false;
    default:
        m_ui.MyDlg(where + m_locale.GetStr(32) + '\n' + m_locale.GetStr(34), Ui::Kind::Error, Ui::Sound::Error,
                   Ui::Ok);
        return false;
    }
    try {
        FTPConnect();
        m_identity.CheckDreamboxModel(*this);
    } catch (const Error& e) {
        m_ui.MyDlg(where + e.message() + '\n' + m_locale.GetStr(34), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        return false;
    }
    if (m_identity.IsDM7020) {
        KxProDir = QStringLiteral("/tmp/jf/usr/bin");
        InitDir = QStringLiteral("/tmp/jf/sbin");
    } else {
        KxProDir = QStringLiteral("/tmp/jf/tuxbox/plugins");
        InitDir.clear();
    }
    return true;
}

// ---- Transfers -----------------------------------------------------------

void ReceiverSession::UploadPayload(const QString& resource, const QString& tempName, const QString& remotePath)
{
    const QString local = QDir(m_tempFolder).filePath(tempName);
    m_payloads.writeTo(resource, local);
    m_ftp.FtpPut(local, remotePath);
    QFile::remove(local);
}

int ReceiverSession::GetRemoteDirLIST(const QString& path)
{
    RemoteListing.clear();
    const QString back = m_ftp.FtpCurrentDir();
    try {
        m_ftp.FtpChangeDir(path);
        RemoteListing = m_ftp.FtpList();
        m_ftp.FtpChangeDir(back);
    } catch (const Error&) {
    }
    return 0;
}

QByteArray ReceiverSession::runAndFetch(const QString& command, const QString& remoteFile)
{
    RunCommand(command);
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

QStringList ReceiverSession::runningPrograms(const QStringList& names)
{
    const QByteArray found = runAndFetch(
        QStringLiteral("for p in %1; do pidof $p >/dev/null && echo $p; done > /tmp/kxps").arg(names.join(' ')),
        QStringLiteral("/tmp/kxps"));
    RunCommand(QStringLiteral("rm -f /tmp/kxps"));
    return QString::fromLatin1(found).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString ReceiverSession::firstLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray line = file.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromLatin1(line);
}
