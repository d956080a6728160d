#include "cli/FlashVerb.h"

#include "cli/CliContext.h"
#include "core/Error.h"
#include "flash/FlashPageModel.h"
#include "flash/FlashWriting.h"
#include "session/RecentImages.h"
#include "session/ReceiverSession.h"

namespace {

const char* stepName(int step)
{
    switch (step) {
    case 0:
        return "connect";
    case 2:
        return "send the image";
    case 3:
        return "clean up";
    case 4:
        return "erase";
    case 5:
        return "write";
    default:
        return "restart";
    }
}

} // namespace

int FlashVerb::execute(CliContext& context, const QStringList& arguments)
{
    QStringList args = arguments;
    const bool keepUi = args.removeAll(QStringLiteral("--keep-ui-running")) > 0;
    if (args.size() != 1)
        throw Error(QStringLiteral("flash takes IMAGE [--keep-ui-running]"));

    FlashPageModel page;
    RecentImages recent;
    FlashWriting flash(context.session, context.locale, recent, page);
    flash.StandByCheckBox = !keepUi;
    flash.Flash_Restore = [&](const QString& path) {
        context.err << "brindlewick-cli: " << path << " is a flash backup: use restore\n";
    };

    // One line per step; the percent rewritten in place on a terminal.
    int shownStep = -1, shownPercent = -1;
    QObject::connect(&page, &FlashPageModel::changed, [&] {
        int running = -1;
        for (int step : FlashPageModel::Steps)
            if (page.icon(step) == FlashPageModel::Icon::Running)
                running = step;
        if (running < 0)
            return;
        if (running != shownStep) {
            if (shownStep >= 0 && context.progress())
                context.err << '\n';
            shownStep = running;
            shownPercent = -1;
            context.err << stepName(running);
            if (!context.progress())
                context.err << '\n';
        }
        if (context.progress() && (running == 2 || running == 4 || running == 5) &&
            page.PBar_percento() != shownPercent) {
            shownPercent = page.PBar_percento();
            context.err << '\r' << stepName(running) << ' ' << page.Lab_percento();
        }
        context.err.flush();
    });

    const FlashWriting::Outcome outcome = flash.DragDropPanel1FileDropped(args.first());
    if (shownStep >= 0 && context.progress())
        context.err << '\n';
    context.err.flush();
    return outcome == FlashWriting::Outcome::Written ? 0 : 1;
}
