#pragma once

#include "core/Error.h"

// A wait without a time-out ended without its event: the connection to the
// receiver was lost or the user stopped the action. Whoever catches it closes
// the session, as on every other path.
class SessionEnded : public Error
{
public:
    enum class Reason { ConnectionLost, Aborted };

    SessionEnded(Reason reason, const QString& message) : Error(message), m_reason(reason) {}

    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};
