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

    // The Configure page's buttons: ask first, then restart; false when not confirmed.
    bool SBhardResetClick();
    bool SBsoftResetClick();

    void RIAVVIA();
    // With sessionOpen the caller's session is used; either way it is closed at the end.
    void RIAVVIASOFT(bool sessionOpen);

    // The command the receiver runs to ask its web interface for a restart.
    static QString softRestartCommand(const QString& login, const QString& password, const QString& host);

private:
    bool confirmed();

    ReceiverSession& m_session;
    const Locale& m_locale;
};
