#pragma once

#include <QString>

class ReceiverSession;

// Runs command in the receiver's shell and returns its exit status; -1 when
// the status can't be read back.
int exitStatus(ReceiverSession& session, const QString& command);
