#include "multiboot/ReceiverShell.h"

#include "core/Error.h"
#include "core/SessionEnded.h"
#include "session/ReceiverSession.h"

qint64 remoteSize(ReceiverSession& session, const QString& remoteFile)
{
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
        text = session.runAndFetch(QStringLiteral("rm -f %1; %2; echo $? > %1").arg(file, command), file);
    } catch (const SessionEnded&) {
        throw;
    } catch (const Error&) {
        return -1;
    }
    bool ok = false;
    const int status = text.trimmed().toInt(&ok);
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
