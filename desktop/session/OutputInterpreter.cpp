#include "session/OutputInterpreter.h"

#include "core/Error.h"

#include <climits>
#include <exception>

namespace {

bool has(const QString& line, QLatin1StringView text)
{
    return line.contains(text, Qt::CaseSensitive);
}

// Up to three characters after the first marker in the line: markers are
// followed by a "%3d" number or by END.
std::optional<QStringView> fieldAfter(const QString& line, QLatin1StringView marker)
{
    const qsizetype at = line.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    return QStringView(line).mid(at + marker.size(), 3);
}

std::optional<QStringView> fieldAfterEither(const QString& line, QLatin1StringView first, QLatin1StringView second)
{
    auto field = fieldAfter(line, first);
    return field ? field : fieldAfter(line, second);
}

} // namespace

OutputInterpreter::OutputInterpreter(Hooks hooks) : m_hooks(std::move(hooks)) {}

void OutputInterpreter::startLogin(const QString& login, const QString& password)
{
    m_login = login;
    m_password = password;
    m_loginSeen.clear();
    LoginStep = 1;
    LoginOk = false;
    LoginActive = true;
}

void OutputInterpreter::TnCnx1DataAvailable(const QByteArray& chunk)
{
    // The programs' progress lines all end with a line feed; questions and the login don't.
    const bool progressOnly =
        !LoginActive && MkfsAnswerMode <= 0 && SfdiskStep <= 0 &&
        (DumpMode > 0 || PairWriteStep > 0 || CopyListMode > 0 || InstallStep > 0 || FlashWriteMode);
    for (const QString& line : m_lines.split(chunk, progressOnly))
        ProcessData(line);
}

std::optional<int> OutputInterpreter::Clean_StrToInt(QStringView text)
{
    qsizetype i = 0;
    auto isDigit = [&](qsizetype at) { return text[at] >= QLatin1Char('0') && text[at] <= QLatin1Char('9'); };
    while (i < text.size() && !isDigit(i))
        ++i;
    if (i == text.size())
        return std::nullopt;
    long long value = 0;
    for (; i < text.size() && isDigit(i); ++i)
        value = qMin<long long>(value * 10 + (text[i].unicode() - '0'), INT_MAX);
    return int(value);
}

void OutputInterpreter::ProcessData(const QString& line)
{
    PromptSeen = has(line, QLatin1StringView("KX>"));

    if (LoginActive)
        login(line);
    else if (MkfsAnswerMode > 0)
        answerMkfs(line);
    else if (SfdiskStep > 0)
        answerSfdisk(line);
    else if (DumpMode > 0)
        readDump(line);
    else if (PairWriteStep > 0)
        readPairWrite(line);
    else if (CopyListMode > 0)
        readCopyList(line);
    else if (InstallStep > 0)
        readInstall(line);
    else if (FlashWriteMode)
        readFlashWrite(line);
}

void OutputInterpreter::resetModes()
{
    MkfsAnswerMode = 0;
    SfdiskStep = 0;
    DumpMode = 0;
    PairWriteStep = 0;
    CopyListMode = 0;
    InstallStep = 0;
    FlashWriteMode = false;
}

void OutputInterpreter::login(const QString& line)
{
    switch (LoginStep) {
    case 1:
        if (has(line, QLatin1StringView("login")))
            sendLine(m_login);
        // The receiver echoes the name it was sent.
        if (line.contains(m_login))
            LoginStep = 2;
        break;
    case 2:
        // A receiver without password answers "echo" with a further line.
        sendLine(has(line, QLatin1StringView("Password")) ? m_password : QStringLiteral("echo"));
        LoginStep = 3;
        break;
    case 3:
        sendLine(QStringLiteral("PS1=\"KX>\""));
        LoginStep = 4;
        break;
    case 4:
        if (has(line, QLatin1StringView("incorrect"))) {
            LoginOk = false;
            LoginActive = false;
        } else {
            // The prompt itself, not an echo of the line that set it (the
            // terminal's, and the shell's own when it was typed ahead), which
            // holds "KX>" too and may come cut into pieces anywhere: the prompt
            // is a "KX>" that does not follow PS1=".
            m_loginSeen += line;
            const QLatin1StringView prompt("KX>"), echo("PS1=\"");
            for (qsizetype at = m_loginSeen.indexOf(prompt); at >= 0; at = m_loginSeen.indexOf(prompt, at + 1)) {
                if (at < echo.size() || QStringView(m_loginSeen).sliced(at - echo.size(), echo.size()) != echo) {
                    LoginOk = true;
                    LoginActive = false;
                    break;
                }
            }
        }
        break;
    }
    if (!LoginActive) {
        m_password.clear();
        m_loginSeen.clear();
    }
}

void OutputInterpreter::answerMkfs(const QString& line)
{
    if (has(line, QLatin1StringView("(y,n)")))
        sendLine(QStringLiteral("y"));
    if (has(line, QLatin1StringView("KX>")))
        MkfsAnswerMode = 0;
}

void OutputInterpreter::answerSfdisk(const QString& line)
{
    static const QLatin1StringView questions[] = {QLatin1StringView("part1 :"), QLatin1StringView("part2 :"),
                                                  QLatin1StringView("part3 :"), QLatin1StringView("part4 :"),
                                                  QLatin1StringView("[ynq]")};
    if (SfdiskStep <= 5 && has(line, questions[SfdiskStep - 1])) {
        // The four partition questions take the offered default.
        if (SfdiskStep < 5)
            send("\r");
        else
            sendLine(QStringLiteral("y"));
        ++SfdiskStep;
    }
    if (has(line, QLatin1StringView("KX>")))
        SfdiskStep = 0;
}

void OutputInterpreter::readDump(const QString& line)
{
    if (has(line, QLatin1StringView("***"))) {
        DumpMode = -1;
        return;
    }
    const auto field = fieldAfterEither(line, QLatin1StringView("Bkj "), QLatin1StringView("Bkc "));
    if (!field)
        return;
    if (*field == QLatin1StringView("END")) {
        ++DumpMode;
    } else if (const auto percent = Clean_StrToInt(*field)) {
        setGA(*percent);
        keepAliveStep();
    }
}

void OutputInterpreter::readPairWrite(const QString& line)
{
    if (has(line, QLatin1StringView("*** RecW"))) {
        ++VerifyErrorCount;
    } else if (has(line, QLatin1StringView("***"))) {
        PairWriteStep = -1;
        return;
    }
    static const QLatin1StringView markers[] = {QLatin1StringView("RejX "), QLatin1StringView("RejW "),
                                                QLatin1StringView("RecX "), QLatin1StringView("RecW ")};
    if (PairWriteStep <= 4) {
        if (const auto field = fieldAfter(line, markers[PairWriteStep - 1])) {
            if (*field == QLatin1StringView("END")) {
                ++PairWriteStep;
            } else if (const auto percent = Clean_StrToInt(*field)) {
                setGA(*percent);
                keepAliveStep();
            }
        }
    }
    if (has(line, QLatin1StringView("REBOOT")))
        PairWriteStep = 5;
}

void OutputInterpreter::readCopyList(const QString& line)
{
    if (line.contains(QLatin1Char('/'))) {
        ++CopiedFileCount;
        QString name = line.mid(line.lastIndexOf(QLatin1Char('/')) + 1);
        // The CR of the line end is not in the name.
        if (name.endsWith(QLatin1Char('\r')))
            name.chop(1);
        if (name.size() > 3 && m_hooks.setLBL1)
            m_hooks.setLBL1(name);
        keepAliveStep();
    }
    if (has(line, QLatin1StringView("KX>")))
        CopyListMode = 0;
}

void OutputInterpreter::readInstall(const QString& line)
{
    if (has(line, QLatin1StringView("*** ERR"))) {
        InstallResult = 255;
        InstallStep = 0;
    }
    if (has(line, QLatin1StringView("*** CPERR"))) {
        InstallResult = 254;
        InstallStep = 0;
    }
    switch (InstallStep) {
    case 1:
        if (has(line, QLatin1StringView("--- CPY"))) {
            InstallProgress += 15;
            InstallResult = 1;
            InstallStep = 2;
            ftpNoop();
        }
        break;
    case 2:
        if (has(line, QLatin1StringView("--- UNC"))) {
            InstallProgress += 30;
            InstallResult = 2;
            InstallStep = 3;
            ftpNoop();
        }
        break;
    case 3:
        if (has(line, QLatin1StringView("--- DONE")))
            InstallStep = 0;
        if (has(line, QLatin1StringView("*** NOINI")))
            InstallResult = 127;
        break;
    }
}

void OutputInterpreter::readFlashWrite(const QString& line)
{
    if (has(line, QLatin1StringView("*** Wr")))
        ++VerifyErrorCount;
    else if (has(line, QLatin1StringView("***")))
        FlashErrorLines << line.trimmed();
    const auto field = fieldAfterEither(line, QLatin1StringView("Er "), QLatin1StringView("Wr "));
    if (!field)
        return;
    if (const auto percent = Clean_StrToInt(*field))
        FlashPercent = *percent;
    if (has(line, QLatin1StringView("REBOOT")))
        FlashPercent = 100;
    // Erase and write lines may come in one chunk: the write phase is told by its lines.
    if (!has(line, QLatin1StringView("Er ")) || has(line, QLatin1StringView("REBOOT")))
        FlashWriting = true;
}

void OutputInterpreter::keepAliveStep()
{
    if (++KeepAliveCount > 10) {
        ftpNoop();
        KeepAliveCount = 0;
    }
}

void OutputInterpreter::ftpNoop()
{
    // A transfer keeps the control connection busy, and the FTP client must
    // not be re-entered from inside its own progress callback.
    if (m_hooks.ftpTransferRunning && m_hooks.ftpTransferRunning())
        return;
    if (!m_hooks.ftpNoop)
        return;
    // This runs inside the telnet data event: an error must not escape into
    // the event loop. The action meets a dead FTP connection at its next use.
    try {
        m_hooks.ftpNoop();
    } catch (const Error& e) {
        if (m_hooks.KxDebug)
            m_hooks.KxDebug(QStringLiteral("keep-alive: ") + e.message());
    } catch (const std::exception& e) {
        if (m_hooks.KxDebug)
            m_hooks.KxDebug(QStringLiteral("keep-alive: ") + QString::fromLocal8Bit(e.what()));
    }
}

void OutputInterpreter::setGA(int value)
{
    if (m_hooks.setGA)
        m_hooks.setGA(value);
}

void OutputInterpreter::send(const QByteArray& bytes)
{
    if (m_hooks.send)
        m_hooks.send(bytes);
}

void OutputInterpreter::sendLine(const QString& text)
{
    // The session refuses a login that Latin-1 can't carry before the dialogue starts.
    send(text.toLatin1() + '\r');
}
