/*
 * Brackets one user action: it connects, then on close removes the action's receiver files with
 * one quoted rm -f before disconnecting.
 */
#include "session/SessionScope.h"

#include "core/ShellQuote.h"
#include "session/ReceiverSession.h"

bool SessionScope::open()
{
    // The flag is set before connecting, so a failed open still gets its close.
    m_opened = true;
    return m_session.TempDirAndConnect(0);
}

void SessionScope::close()
{
    if (!m_opened)
        return;
    m_opened = false;
    if (!m_owned.isEmpty()) {
        QStringList words;
        for (const QString& path : std::as_const(m_owned))
            words << shellQuote(path);
        m_owned.clear();
        m_session.tidyUp(QStringLiteral("rm -f ") + words.join(QLatin1Char(' ')));
    }
    m_session.TempDirAndConnect(1);
}
