#pragma once

#include "session/TelnetLineSplitter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Reads what the receiver prints on the telnet session, line by line: runs
// the login dialogue, answers the partitioning and formatting questions, and
// turns the receiver programs' progress and marker lines into the counters
// and result codes the running action waits for. An action sets one mode,
// waits while the session feeds lines in, then reads the results.
class OutputInterpreter
{
public:
    // What the interpreter needs from the session and the windows.
    struct Hooks
    {
        // Sends bytes on the telnet session as they are (TelnetString).
        std::function<void(const QByteArray&)> send;
        // FTP keep-alive (FtpNoop).
        std::function<void()> ftpNoop;
        // Whether an FTP transfer is running: its control connection is busy
        // then, and the FTP client must not be re-entered.
        std::function<bool()> ftpTransferRunning;
        // Progress window: the bar GA (0..100) and the label LBL1.
        std::function<void(int)> setGA;
        std::function<void(const QString&)> setLBL1;
        // Diagnostic lines without visible effect.
        std::function<void(const QString&)> KxDebug;
    };

    explicit OutputInterpreter(Hooks hooks = {});

    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    // The telnet client's received text, cut into lines for ProcessData.
    void TnCnx1DataAvailable(const QByteArray& chunk);
    // One received line, CR kept.
    void ProcessData(const QString& line);

    // The first run of decimal digits in text; none when it has no digit.
    static std::optional<int> Clean_StrToInt(QStringView text);

    // Starts the login dialogue with the current profile's name and password.
    void startLogin(const QString& login, const QString& password);

    // The last line handed over contained the prompt "KX>".
    bool PromptSeen = false;

    // Login dialogue.
    bool LoginActive = false;
    bool LoginOk = false;
    int LoginStep = 1;

    // Modes: active while above 0 (FlashWriteMode while set). Actions set the
    // start value; only one is meant to be active at a time, and of several
    // only the first in this order sees the lines.
    int MkfsAnswerMode = 0;
    int SfdiskStep = 0;
    int DumpMode = 0;
    int PairWriteStep = 0;
    int CopyListMode = 0;
    int InstallStep = 0;
    bool FlashWriteMode = false;

    // Ends every mode an action may have set; its results stay readable.
    void resetModes();

    // Results.
    int FlashPercent = 0;
    int VerifyErrorCount = 0;
    // The flash writer has started writing: a "Wr" line (or its restart) came.
    bool FlashWriting = false;
    // The flash writer's "***" lines other than verify errors, in order.
    QStringList FlashErrorLines;
    int InstallResult = 0;
    int InstallProgress = 0;
    int CopiedFileCount = 0;
    int KeepAliveCount = 0;

private:
    void login(const QString& line);
    void send(const QByteArray& bytes);
    void sendLine(const QString& text);
    void keepAliveStep();
    void ftpNoop();
    void setGA(int value);

    void answerMkfs(const QString& line);
    void answerSfdisk(const QString& line);
    void readDump(const QString& line);
    void readPairWrite(const QString& line);
    void readCopyList(const QString& line);
    void readInstall(const QString& line);
    void readFlashWrite(const QString& line);

    Hooks m_hooks;
    TelnetLineSplitter m_lines;
    QString m_login;
    QString m_password;
    QString m_loginSeen; // what came after the prompt was set, up to the prompt
};
