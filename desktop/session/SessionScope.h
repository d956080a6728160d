#pragma once

#include <QStringList>

class ReceiverSession;

// One user action's session. open() connects (TempDirAndConnect(0)); when
// the scope ends, on every path including exceptions, it removes what the
// action left in the receiver's /tmp (unless kept), resets the interpreter
// modes, clears the transfer hooks and closes (TempDirAndConnect(1)). A scope
// that was never opened closes nothing.
class SessionScope
{
public:
    explicit SessionScope(ReceiverSession& session) : m_session(session) {}
    ~SessionScope() { close(); }
    SessionScope(const SessionScope&) = delete;
    SessionScope& operator=(const SessionScope&) = delete;

    // True when logged in; the user has been told when not.
    bool open();
    // Closes now (idempotent); the destructor then does nothing.
    void close();

    // Receiver files the action put or made: removed at close unless kept.
    void owns(const QStringList& remotePaths) { m_owned += remotePaths; }
    // They belong to what goes on without us (a writer, a restart).
    void keepFiles() { m_owned.clear(); }

private:
    ReceiverSession& m_session;
    bool m_opened = false;
    QStringList m_owned;
};
