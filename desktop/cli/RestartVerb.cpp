/*
 * Runs restart with exactly one option, --hard or --soft, and calls the matching reset of
 * ReceiverRestart. A restart that returns false prints a line and exits 1.
 */
#include "cli/RestartVerb.h"

#include "cli/CliContext.h"
#include "cli/CliUi.h"
#include "core/Error.h"
#include "session/ReceiverRestart.h"
#include "session/ReceiverSession.h"

int RestartVerb::execute(CliContext& context, const QStringList& arguments)
{
    const bool hard = arguments == QStringList{QStringLiteral("--hard")};
    if (!hard && arguments != QStringList{QStringLiteral("--soft")})
        throw Error(QStringLiteral("restart takes --hard or --soft"));
    ReceiverRestart restart(context.session, context.locale);
    if (!(hard ? restart.SBhardResetClick() : restart.SBsoftResetClick())) {
        context.err << "brindlewick-cli: not restarted\n";
        return 1;
    }
    return 0;
}
