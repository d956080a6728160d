#include "cli/RunVerb.h"

#include "cli/CliContext.h"
#include "core/Error.h"
#include "session/ReceiverSession.h"

int RunVerb::execute(CliContext& context, const QStringList& arguments)
{
    if (arguments.size() != 1)
        throw Error(QStringLiteral("run takes one COMMAND (quote it)"));
    const QString command = arguments.first();
    // The shell reads one line per command; a line break would split it.
    if (command.contains(QLatin1Char('\n')) || command.contains(QLatin1Char('\r')))
        throw Error(QStringLiteral("can't run a command with a line break in it"));

    ReceiverSession& session = context.session;
    const QByteArray output = session.runAndFetch(
        QStringLiteral("(%1) > /tmp/kxcli.out 2>&1; echo $? >> /tmp/kxcli.out").arg(command), "/tmp/kxcli.out");

    // The status is the last line the receiver appended.
    QByteArray text = output;
    if (text.endsWith('\n'))
        text.chop(1);
    const qsizetype cut = text.lastIndexOf('\n');
    bool ok = false;
    const int status = text.mid(cut + 1).trimmed().toInt(&ok);
    context.out << QString::fromLocal8Bit(text.left(cut + 1));
    context.out.flush();
    return ok ? status : 1;
}
