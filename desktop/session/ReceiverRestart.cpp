/*
 * Restarts the receiver in one of two ways and reports the outcome in a dialog. The hard way
 * uploads the fpkick helper to /tmp, makes it executable and runs it. The soft way has the
 * receiver fetch the reboot address of its own web interface with wget. Either way, wentDown then
 * watches the session to decide whether the receiver really went down, and the soft way offers the
 * hard one when it did not. The button handlers only put a yes/no question in front.
 */
#include "session/ReceiverRestart.h"

#include "core/Error.h"
#include "core/SessionEnded.h"
#include "core/ShellQuote.h"
#include "session/Locale.h"
#include "session/LocaleTexts.h"
#include "session/ReceiverSession.h"
#include "session/SessionScope.h"

#include <QCoreApplication>

ReceiverRestart::ReceiverRestart(ReceiverSession& session, const Locale& locale) : m_session(session), m_locale(locale)
{
}

bool ReceiverRestart::confirmed()
{
    // Only an explicit Yes counts as confirmed.
    return m_session.ui().MyDlg(m_locale.GetStr(Txt::ConfirmRestart), Ui::Kind::Confirmation, Ui::Sound::Information,
                                Ui::Yes | Ui::No) == Ui::Yes;
}

bool ReceiverRestart::SBhardResetClick()
{
    if (!confirmed())
        return false;
    return RIAVVIA();
}

bool ReceiverRestart::SBsoftResetClick()
{
    if (!confirmed())
        return false;
    return RIAVVIASOFT(false);
}

bool ReceiverRestart::RIAVVIA()
{
    Ui& ui = m_session.ui();
    SessionScope scope(m_session);
    bool restarted = false;
    if (scope.open()) {
        try {
            scope.owns({QStringLiteral("/tmp/fpkick")});
            m_session.UploadPayload(QStringLiteral("FPKICK"), QStringLiteral("dt.2"), QStringLiteral("/tmp/fpkick"));
            m_session.TelnetString(QStringLiteral("chmod 755 /tmp/fpkick"), true);
            m_session.WaitPrompt(2000);
            // The receiver goes down: no prompt comes back. Give it the time to
            // start going before the session closes, or the hang-up could stop it.
            scope.keepFiles();
            m_session.TelnetString(QStringLiteral("/tmp/fpkick"), true);
            // No prompt is awaited after fpkick; wentDown alone decides, within downLimitMs.
            restarted = wentDown();
            ui.closeSimpleWait();
            if (restarted)
                ui.MyDlg(m_locale.GetStr(Txt::Restarting), Ui::Kind::Information, Ui::Sound::Information, Ui::Ok);
            else
                ui.MyDlg(QStringLiteral("The receiver %1 did not restart: it still answers. Switch it off and on "
                                        "again.")
                             .arg(m_session.profile().Host),
                         Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        } catch (const Error& e) {
            ui.closeSimpleWait();
            ui.MyDlg(e.message(), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        }
    }
    return restarted;
}

bool ReceiverRestart::wentDown()
{
    // Down: the connection closes, or the receiver stops answering on it.
    try {
        // This is a bounded wait, so waitFor returns false on a timeout or a lost link instead of
        // throwing. The final lost() check then counts a link the session saw drop as down. A
        // SessionEnded here comes from a stop or the program closing, and counts as not restarted.
        return m_session.waitFor([this] { return m_session.lost(); }, downLimitMs) || m_session.lost();
    } catch (const SessionEnded&) {
        return false;
    }
}

QString ReceiverRestart::softRestartCommand(const QString& login, const QString& password, const QString& host)
{
    // In the address's user part ":", "@" and "/" would end it early; wget decodes the escapes.
    auto userPart = [](const QString& v) { return QString::fromLatin1(v.toLatin1().toPercentEncoding()); };
    const QString url = QStringLiteral("http://") + userPart(login) + ':' + userPart(password) + '@' + host +
                        QStringLiteral("/cgi-bin/admin?command=reboot");
    // The usual profile values go as they are; any other is quoted as one word.
    auto plainValue = [](const QString& v) { return v.isEmpty() || shellSafe(v); };
    const bool plain = plainValue(login) && plainValue(password) && plainValue(host);
    // The whole address is quoted as soon as one of the three values is neither empty nor
    // shellSafe.
    return QStringLiteral("wget -O /dev/null ") + (plain ? url : shellQuote(url));
}

bool ReceiverRestart::RIAVVIASOFT(bool sessionOpen)
{
    Ui& ui = m_session.ui();
    SessionScope scope(m_session);
    // With sessionOpen the scope is never opened here; the caller's connection is used as it
    // stands.
    if (!sessionOpen && !scope.open())
        return false;
    bool restarted = false;
    const auto& p = m_session.profile();
    try {
        m_session.TelnetString(softRestartCommand(p.Login, p.Password, p.Host), true);
        m_session.WaitPrompt(3000);
        // A failure in the command or the wait is only logged and leaves restarted false, so the
        // hard-restart offer still follows.
        restarted = wentDown();
    } catch (const Error& e) {
        ui.KxDebug(e.message());
    }
    // Lets pending events run before the session is torn down.
    QCoreApplication::processEvents();
    // TempDirAndConnect(1) closes the caller's session; otherwise the scope this method opened is
    // closed.
    if (sessionOpen)
        m_session.TempDirAndConnect(1);
    else
        scope.close();
    if (restarted) {
        ui.MyDlg(m_locale.GetStr(Txt::SoftRestartAsked) + '\n' + m_locale.GetStr(Txt::SoftRestartAdvice),
                 Ui::Kind::Information, Ui::Sound::Information, Ui::Ok);
        return true;
    }
    // The hard restart runs only on the user's Yes, and opens a session of its own through
    // RIAVVIA.
    if (ui.MyDlg(QStringLiteral("The receiver's web interface did not restart %1: it still answers.\nRestart it "
                                "through its front processor instead (hard restart)?")
                     .arg(p.Host),
                 Ui::Kind::Warning, Ui::Sound::Error, Ui::Yes | Ui::No) == Ui::Yes)
        return RIAVVIA();
    return false;
}
