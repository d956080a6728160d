/*
 * Implements the backup and restore verbs. Each checks its arguments, builds a backup container in
 * the context's staging folder and hands it, with the session and locale, to FlashBackup.
 * FlashBackup's wait-form callbacks are routed to standard error. The exit status is 0 when the
 * flash operation reports success and 1 otherwise; wrong arguments throw Error.
 */
#include "cli/BackupVerbs.h"

#include "cli/CliContext.h"
#include "core/Error.h"
#include "flash/BackupContainer.h"
#include "flash/FlashBackup.h"
#include "session/ReceiverSession.h"

namespace {

// The progress window on a terminal: its label as a line, its bar in place.
struct WindowOnTerminal
{
    explicit WindowOnTerminal(CliContext& context) : context(context) {}

    void attach(FlashBackup& flash)
    {
        // Each caption is flushed at once, so it shows while the long operation still runs.
        flash.showWaitForm = [this](const QString& caption) {
            context.err << caption << '\n';
            context.err.flush();
        };
        // On a terminal there is nothing to take away when the wait form closes.
        flash.closeWaitForm = [] {};
    }
    CliContext& context;
};

} // namespace

int BackupVerb::execute(CliContext& context, const QStringList& arguments)
{
    if (arguments.size() != 1)
        throw Error(QStringLiteral("backup takes FILE.kx2"));
    BackupContainer container(context.stagingFolder);
    FlashBackup flash(context.session, context.locale, container);
    WindowOnTerminal(context).attach(flash);
    return flash.backup(arguments.first()) ? 0 : 1;
}

int RestoreVerb::execute(CliContext& context, const QStringList& arguments)
{
    QStringList args = arguments;
    // removeAll takes the flag out wherever it stands, so "restore --keep-ui-running x.kx2" leaves
    // exactly one argument.
    const bool keepUi = args.removeAll(QStringLiteral("--keep-ui-running")) > 0;
    if (args.size() != 1)
        throw Error(QStringLiteral("restore takes FILE.kx2 [--keep-ui-running]"));
    BackupContainer container(context.stagingFolder);
    FlashBackup flash(context.session, context.locale, container);
    flash.StandByCheckBox = !keepUi;
    WindowOnTerminal(context).attach(flash);
    return flash.Flash_Restore(args.first()) ? 0 : 1;
}
