/*
 * Prints three lines for the model verb from the session's identity and its kernel check, trimming
 * the model name and writing "unknown" for an empty model or kernel.
 */
#include "cli/ModelCommand.h"

#include "cli/CliContext.h"
#include "session/ReceiverSession.h"

int ModelCommand::execute(CliContext& context, const QStringList&)
{
    const ReceiverIdentity& id = context.session.identity();
    const QString release = ReceiverIdentity::CHECK_KERNEL(context.session);
    context.out << "model: " << (id.ModelName.isEmpty() ? QStringLiteral("unknown") : id.ModelName.trimmed()) << '\n'
                << "kernel: " << (release.isEmpty() ? QStringLiteral("unknown") : release) << '\n'
                << "oe: " << (id.OeFirmware ? "yes" : "no") << '\n';
    return 0;
}
