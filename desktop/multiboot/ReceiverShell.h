#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class ReceiverSession;

// Runs command in the receiver's shell and returns its exit status; -1 when
// the status can't be read back.
int exitStatus(ReceiverSession& session, const QString& command);
// The size of the receiver's file by FTP; -1 when it can't be asked.
qint64 remoteSize(ReceiverSession& session, const QString& remoteFile);
// The bytes of the receiver's file; nothing when it can't be fetched (the
// reason goes to the diagnostic lines). A session that ended still throws.
std::optional<QByteArray> fetchIfThere(ReceiverSession& session, const QString& remoteFile);
// Puts bytes into the receiver's file remote: by FTP into /tmp (memory, which
// takes them whole), then copied into place there. True when the copy has
// their size (false: a full flash left part of it). Throws Error when the
// bytes can't be sent; the receiver's /tmp is left clean on every path.
bool putChecked(ReceiverSession& session, const QByteArray& bytes, const QString& remote);
// A receiver's text file as its lines: a carriage return before the line
// feed is not part of a line, and the last line needs no line feed.
QList<QByteArray> receiverLines(const QByteArray& text);
