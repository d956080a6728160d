/*
 * Works out which receiver model the session talks to, and its kernel release. In both cases the
 * receiver copies a system file or a command's output into /tmp, the file is fetched over FTP into
 * the session's temporary folder, and its first line is read. applyModelLine turns a model line
 * into the identity fields. CheckDreamboxModel resets those fields before it asks, so a failure
 * leaves the defaults. Both methods let SessionEnded pass so the running action stops, and treat
 * any other Error as an unknown answer.
 */
#include "session/ReceiverIdentity.h"

#include "core/Error.h"
#include "core/SessionEnded.h"
#include "session/ReceiverSession.h"

#include <QFile>

void ReceiverIdentity::applyModelLine(const QString& line, const std::function<qint64()>& enigmaShSize)
{
    // Every call starts again from the defaults, so a line matching none of the four models keeps
    // no fact from an earlier line.
    IsDM7020 = false;
    CfDevicePrefix = defaultCfPrefix();
    OeFirmware = false;
    ModelName.clear();
    if (line.contains(QLatin1String("DM7020"))) {
        IsDM7020 = true;
        CfDevicePrefix = QStringLiteral("/dev/ide/host1/bus0/target0/lun0/");
        ModelName = QStringLiteral("DM7020 ");
        // The callback runs only on this branch. CheckDreamboxModel's callback returns -1 when the
        // size query fails, which counts as not OE firmware.
        OeFirmware = enigmaShSize() > 4;
    } else if (line.contains(QLatin1String("DM7000"))) {
        ModelName = QStringLiteral("DM7000 ");
    } else if (line.contains(QLatin1String("DM500"))) {
        ModelName = QStringLiteral("DM500 ");
    } else if (line.contains(QLatin1String("DM5620"))) {
        ModelName = QStringLiteral("DM5620 ");
    }
}

void ReceiverIdentity::CheckDreamboxModel(ReceiverSession& session)
{
    const QString local = session.TempFolder() + QStringLiteral("/db");
    QFile::remove(local);
    // A receiver without a model file counts as none of the four, not as the
    // one the previous session talked to.
    applyModelLine({}, [] { return qint64(-1); });
    try {
        session.RunCommand(QStringLiteral("cp /proc/bus/dreambox /tmp/db"));
        session.ftp().FtpGet(QStringLiteral("/tmp/db"), local);
        session.RunCommand(QStringLiteral("rm -f /tmp/db"));
        const QString line = ReceiverSession::firstLine(local);
        applyModelLine(line, [&] {
            try {
                return session.ftp().FtpSize(QStringLiteral("/usr/bin/enigma.sh"));
            } catch (const Error&) {
                return qint64(-1);
            }
        });
    } catch (const SessionEnded&) {
        throw; // the session is gone: the action must end
    } catch (const Error& e) {
        session.ui().KxDebug(QStringLiteral("CheckDreamboxModel: ") + e.message());
    }
}

QString ReceiverIdentity::CHECK_KERNEL(ReceiverSession& session)
{
    const QString local = session.TempFolder() + QStringLiteral("/rc");
    try {
        session.RunCommand(QStringLiteral("uname -r > /tmp/rc"));
        QFile::remove(local);
        session.ftp().FtpGet(QStringLiteral("/tmp/rc"), local);
        session.RunCommand(QStringLiteral("rm -f /tmp/rc"));
        return ReceiverSession::firstLine(local);
    } catch (const SessionEnded&) {
        throw;
    } catch (const Error&) {
        // Any other failure, in the command or the download, gives an empty release.
        return {};
    }
}
