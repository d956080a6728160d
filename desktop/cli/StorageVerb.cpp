/*
 * Turns the storage verb's arguments into an action, a device and an optional layout, and rejects
 * any combination the usage text does not allow. It then calls the matching StorageMaintenance
 * handler and maps success to exit status 0 and failure to 1.
 */
#include "cli/StorageVerb.h"

#include "cli/CliContext.h"
#include "core/Error.h"
#include "multiboot/StorageMaintenance.h"

int StorageVerb::execute(CliContext& context, const QStringList& arguments)
{
    QStringList args = arguments;
    std::optional<StorageMaintenance::Layout> layout;
    // The flag and its word are cut out of the copy first, so they may stand anywhere; e.g. format
    // --layout disc usb becomes format usb. A missing word reads as empty and is refused.
    if (const qsizetype at = args.indexOf(QStringLiteral("--layout")); at >= 0) {
        const QString word = args.value(at + 1);
        if (word == QLatin1String("disc"))
            layout = StorageMaintenance::Layout::Disc;
        else if (word == QLatin1String("part1"))
            layout = StorageMaintenance::Layout::Part1;
        else
            throw Error(QStringLiteral("--layout takes disc or part1"));
        args.remove(at, 2);
    }
    const QString action = args.value(0), device = args.value(1);
    const bool usb = device == QLatin1String("usb");
    if (args.size() != 2 || (!usb && device != QLatin1String("cf")) ||
        (action != QLatin1String("mount") && action != QLatin1String("format")))
        throw Error(QStringLiteral("storage takes mount usb|cf or format usb|cf --layout disc|part1"));
    if (action == QLatin1String("mount") && layout)
        throw Error(QStringLiteral("storage mount takes no --layout"));
    if (action == QLatin1String("format") && !layout)
        throw Error(QStringLiteral("storage format needs --layout disc or --layout part1"));

    StorageMaintenance storage(context.session, context.locale);
    // The chooser answers with the flag's value whatever text it is passed, so a mount gets an
    // empty answer.
    storage.chooseLayout = [layout](const QString&) { return layout; };
    bool done = false;
    if (action == QLatin1String("mount"))
        done = usb ? storage.MountUsbStickClick() : storage.MountCFClick();
    else
        done = usb ? storage.FormatUsbStickClick() : storage.FormatCFClick();
    return done ? 0 : 1;
}
