/*
 * Small helpers over a receiver session: they turn the session's failures into plain results (-1,
 * nothing, false) and pass an ended session on. exitStatus and putChecked both use a fixed file in
 * the receiver's /tmp as a go-between: one for the command's status, the other for the bytes
 * before they are copied into place.
 */
#include "multiboot/ReceiverShell.h"

#include "core/Error.h"
#include "core/SessionEnded.h"
#include "core/ShellQuote.h"
#include "session/ReceiverSession.h"

#include <QDir>
#include <QFile>

qint64 remoteSize(ReceiverSession& session, const QString& remoteFile)
{
    // SessionEnded is caught first so that a lost session still reaches the caller instead of
    // turning into -1.
    try {
        return session.ftp().FtpSize(remoteFile);
    } catch (const SessionEnded&) {
        throw;
    } catch (const Error&) {
        return -1;
    }
}

int exitStatus(ReceiverSession& session, const QString& command)
{
    const QString file = QStringLiteral("/tmp/kxst");
    QByteArray text;
    try {
        // The status file is removed first, so a status left by an earlier call is never read
        // back. "$?" is the status of command, the last thing run before the echo.
        text = session.runAndFetch(QStringLiteral("rm -f %1; %2; echo $? > %1").arg(file, command), file);
    } catch (const SessionEnded&) {
        throw;
    } catch (const Error&) {
        return -1;
    }
    bool ok = false;
    const int status = text.trimmed().toInt(&ok);
    // A file that is empty or not a number, such as "sh: ...", also gives -1.
    return ok ? status : -1;
}

std::optional<QByteArray> fetchIfThere(ReceiverSession& session, const QString& remoteFile)
{
    try {
        return session.fetch(remoteFile);
    } catch (const SessionEnded&) {
        throw;
    } catch (const Error& e) {
        session.ui().KxDebug(e.message());
        return std::nullopt;
    }
}

bool putChecked(ReceiverSession& session, const QByteArray& bytes, const QString& remote)
{
    const QString local = QDir(session.TempFolder()).filePath(QStringLiteral("kxput"));
    const QString staged = QStringLiteral("/tmp/kxput");
    // Any old local copy is removed before the new bytes are written.
    QFile::remove(local);
    {
        QFile file(local);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            throw Error(QStringLiteral("can't write %1: %2").arg(local, file.errorString()));
    }
    try {
        session.ftpStep([&] { session.ftp().FtpPut(local, staged); });
        // The remote path is shell-quoted because it is spliced into a command line. The staged
        // copy is removed in the same command.
        session.RunCommand(QStringLiteral("cp %1 %2; rm -f %1").arg(staged, shellQuote(remote)));
    } catch (...) {
        QFile::remove(local);
        session.tidyUp(QStringLiteral("rm -f ") + staged);
        throw;
    }
    QFile::remove(local);
    // A remoteSize of -1 never equals a byte count, so a size that can't be read counts as a
    // failed copy.
    return remoteSize(session, remote) == bytes.size();
}

QList<QByteArray> receiverLines(const QByteArray& text)
{
    QList<QByteArray> lines = text.split('\n');
    // For example, "a\r\nb\n" splits into "a\r", "b" and "". The empty last piece is dropped, and
    // then the carriage return is chopped, which gives "a" and "b".
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}
