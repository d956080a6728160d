#pragma once

#include <QString>

class Locale;
class ReceiverSession;

// Restarting the receiver: hard through the front processor (fpkick), soft
// through the receiver's own web interface.
class ReceiverRestart
{
public:
    ReceiverRestart(ReceiverSession& session, const Locale& locale);

    // The Configure page's buttons: ask first, then restart; true when the
    // receiver went down.
    bool SBhardResetClick();
    bool SBsoftResetClick();

    // True only when the receiver really went down (its connection closed or
    // it stopped answering within downLimitMs).
    bool RIAVVIA();
    // With sessionOpen the caller's session is used; either way it is closed
    // at the end. When the web interface did not restart the receiver, offers
    // the hard restart.
    bool RIAVVIASOFT(bool sessionOpen);
    int downLimitMs = 30000;

    // The command the receiver runs to ask its web interface for a restart.
    static QString softRestartCommand(const QString& login, const QString& password, const QString& host);

private:
    bool confirmed();
    bool wentDown();

    ReceiverSession& m_session;
    const Locale& m_locale;
};
