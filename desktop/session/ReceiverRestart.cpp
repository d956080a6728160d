#include "session/ReceiverRestart.h"

#include "core/Error.h"
#include "core/ShellQuote.h"
#include "session/Locale.h"
#include "session/ReceiverSession.h"

#include <QCoreApplication>

ReceiverRestart::ReceiverRestart(ReceiverSession& session, const Locale& locale)
    : m_session(session), m_locale(locale)
{
}

bool ReceiverRestart::confirmed()
{
    return m_session.ui().MyDlg(m_locale.GetStr(139), Ui::Kind::Confirmation, Ui::Sound::Information,
                                Ui::Yes | Ui::No) == Ui::Yes;
}

bool ReceiverRestart::SBhardResetClick()
{
    if (!confirmed())
        return false;
    RIAVVIA();
    return true;
}

bool ReceiverRestart::SBsoftResetClick()
{
    if (!confirmed())
        return false;
    RIAVVIASOFT(false);
    return true;
}

void ReceiverRestart::RIAVVIA()
{
    Ui& ui = m_session.ui();
    if (m_session.TempDirAndConnect(0)) {
        try {
            m_session.UploadPayload(QStringLiteral("FPKICK"), QStringLiteral("dt.2"), QStringLiteral("/tmp/fpkick"));
            m_session.TelnetString(QStringLiteral("chmod 755 /tmp/fpkick"), true);
            m_session.WaitPrompt(2000);
            // The receiver goes down: no prompt comes back. Give it the time to
            // start going before the session closes, or the hang-up could stop it.
            m_session.TelnetString(QStringLiteral("/tmp/fpkick"), true);
            m_session.waitFor([this] { return !m_session.telnetOpen(); }, 5000);
            ui.closeSimpleWait();
            ui.MyDlg(m_locale.GetStr(124), Ui::Kind::Information, Ui::Sound::Information, Ui::Ok);
        } catch (const Error& e) {
            ui.closeSimpleWait();
            ui.MyDlg(e.message(), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        }
    }
    m_session.TempDirAndConnect(1);
}

QString ReceiverRestart::softRestartCommand(const QString& login, const QString& password, const QString& host)
{
    const QString url =
        QStringLiteral("http://") + login + ':' + password + '@' + host + QStringLiteral("/cgi-bin/admin?command=reboot");
    // The usual profile values go as they are; any other is quoted as one word.
    auto plainValue = [](const QString& v) { return v.isEmpty() || shellSafe(v); };
    const bool plain = plainValue(login) && plainValue(password) && plainValue(host);
    return QStringLiteral("wget -O /dev/null ") + (plain ? url : shellQuote(url));
}

void ReceiverRestart::RIAVVIASOFT(bool sessionOpen)
{
    Ui& ui = m_session.ui();
    if (!sessionOpen && !m_session.TempDirAndConnect(0)) {
        m_session.TempDirAndConnect(1);
        return;
    }
    const auto& p = m_session.profile();
    try {
        m_session.TelnetString(softRestartCommand(p.Login, p.Password, p.Host), true);
        m_session.WaitPrompt(3000);
    } catch (const Error& e) {
        ui.KxDebug(e.message());
    }
    QCoreApplication::processEvents();
    m_session.TempDirAndConnect(1);
    ui.MyDlg(m_locale.GetStr(140) + '\n' + m_locale.GetStr(141), Ui::Kind::Information, Ui::Sound::Information,
             Ui::Ok);
}
