/*
 * Runs the flash verb: builds a flash page model and a FlashWriting over the session, then hands
 * it the image. It prints each step as the model marks it running and maps the writing's outcome
 * to the exit status. Step lines are driven by the model's changed signal, so what appears follows
 * the model's icons.
 */
#include "cli/FlashVerb.h"

#include "cli/CliContext.h"
#include "core/Error.h"
#include "flash/FlashPageModel.h"
#include "flash/FlashWriting.h"
#include "session/ReceiverSession.h"
#include "session/RecentImages.h"

#include <optional>

namespace {

using Step = FlashPageModel::Step;

const char* stepName(Step step)
{
    switch (step) {
    case Step::Connect:
        return "connect";
    case Step::Send:
        return "send the image";
    case Step::CleanUp:
        return "clean up";
    case Step::Erase:
        return "erase";
    case Step::Write:
        return "write";
    case Step::Restart:
        break;
    }
    return "restart";
}

} // namespace

int FlashVerb::execute(CliContext& context, const QStringList& arguments)
{
    QStringList args = arguments;
    // The flag may appear anywhere and more than once; what is left must be exactly the image
    // path.
    const bool keepUi = args.removeAll(QStringLiteral("--keep-ui-running")) > 0;
    if (args.size() != 1)
        throw Error(QStringLiteral("flash takes IMAGE [--keep-ui-running]"));

    FlashPageModel page;
    RecentImages recent;
    FlashWriting flash(context.session, context.locale, recent, page);
    // Cleared by --keep-ui-running, which per the help keeps the receiver's user interface
    // running.
    flash.StandByCheckBox = !keepUi;
    flash.Flash_Restore = [&](const QString& path) {
        context.err << "brindlewick-cli: " << path << " is a flash backup: use restore\n";
    };

    // One line per step; the percent rewritten in place on a terminal.
    // (The image's transfer draws its own line.)
    std::optional<Step> shownStep;
    int shownPercent = -1;
    QObject::connect(&page, &FlashPageModel::changed, [&] {
        std::optional<Step> running;
        // If more than one step shows Running, the last one in Steps order wins.
        for (Step step : FlashPageModel::Steps)
            if (page.icon(step) == FlashPageModel::Icon::Running)
                running = step;
        if (!running)
            return;
        if (running != shownStep) {
            // On a terminal the previous step's line is ended before the next step starts;
            // otherwise each step name already has its own line.
            if (shownStep && context.progress())
                context.err << '\n';
            shownStep = running;
            shownPercent = -1;
            context.err << stepName(*running);
            if (!context.progress())
                context.err << '\n';
        }
        // Only erase and write redraw a percent, and only when it changed.
        if (context.progress() && (running == Step::Erase || running == Step::Write) &&
            page.PBar_percento() != shownPercent) {
            shownPercent = page.PBar_percento();
            context.err << '\r' << stepName(*running) << ' ' << page.Lab_percento();
        }
        context.err.flush();
    });

    const FlashWriting::Outcome outcome = flash.DragDropPanel1FileDropped(args.first());
    if (shownStep && context.progress())
        context.err << '\n';
    context.err.flush();
    // Every outcome but Written, including a refused backup, exits 1.
    return outcome == FlashWriting::Outcome::Written ? 0 : 1;
}
