/*
 * Runs the install verb: it parses the device, name and zero-block policy, then scans the
 * receiver's storage inside a short session scope. It then drives ImageInstall with callbacks that
 * answer the installer's questions from the command line instead of dialogs. The device path, the
 * image name, the zero-block decision and the unpacking percent all come from these callbacks. The
 * result of the final call is the exit status.
 */
#include "cli/InstallVerb.h"

#include "cli/CliContext.h"
#include "cli/CliUi.h"
#include "install/AdvancedCopyList.h"
#include "install/ImageInstall.h"
#include "multiboot/MultibootPage.h"
#include "multiboot/MultibootScan.h"
#include "session/ReceiverSession.h"
#include "session/SessionScope.h"

#include <QDir>

int InstallVerb::execute(CliContext& context, const QStringList& arguments)
{
    QStringList args = arguments;
    // Options are taken out first so that the one remaining argument is the image path; --device
    // and --name are both required.
    const QString deviceWord = takeOption(args, QStringLiteral("--device"));
    const QString name = takeOption(args, QStringLiteral("--name"));
    const QString onZero = takeOption(args, QStringLiteral("--on-zero-blocks"));
    const bool noDefault = args.removeAll(QStringLiteral("--no-default")) > 0;
    const bool vuzovOroz = args.removeAll(QStringLiteral("--vuzovoroz")) > 0;
    auto usage = [&] { return Error(QStringLiteral("install takes ") + InstallVerb::arguments()); };
    if (args.size() != 1 || deviceWord.isEmpty() || name.isEmpty())
        throw usage();
    int device = -1;
    // The device word must equal one of MultibootPage's words exactly; anything else is a usage
    // error.
    for (int d = 0; d < MultibootPage::DeviceCount; ++d)
        if (MultibootPage::word(MultibootPage::Device(d)) == deviceWord)
            device = d;
    if (device < 0)
        throw usage();
    // Without --on-zero-blocks the choice is Abort; an unknown word is a usage error.
    ImageInstall::Choice onZeroBlocks = ImageInstall::Choice::Abort;
    if (onZero == QLatin1String("retry"))
        onZeroBlocks = ImageInstall::Choice::Retry;
    else if (onZero == QLatin1String("ignore"))
        onZeroBlocks = ImageInstall::Choice::Ignore;
    else if (!onZero.isEmpty() && onZero != QLatin1String("abort"))
        throw usage();

    ReceiverSession& session = context.session;
    MultibootPage page;
    MultibootScan scan(session, context.locale, page);
    scan.nfsFromConfig = true;
    {
        // The scope ends with this block, before ImageInstall starts; a failed open or scan exits
        // 1.
        SessionScope scope(session);
        if (!scope.open() || !scan.CHECK_DEVICES())
            return 1;
    }
    ImageInstall install(session, context.locale, scan, page);
    install.chooseDevice = [&]() -> QString {
        // When the scan found the chosen device absent, this reports an error and returns an empty
        // path.
        if (!page.devices[device].present) {
            context.ui.MyDlg(QStringLiteral("can't install on the %1: the receiver has no such storage").arg(deviceWord),
                             Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
            return {};
        }
        return MultibootPage::mountPoint(MultibootPage::Device(device));
    };
    // The name is asked once: a taken one ends the installation.
    bool named = false;
    install.DialogNomeImmagine = [&](const QString&) -> std::optional<QString> {
        // std::exchange returns false only on the first call, so a second request (the name was
        // taken) gets nullopt and the installation ends.
        if (std::exchange(named, true))
            return std::nullopt;
        return name;
    };
    install.problemWindow = [&](const QString&, const QStringList& lines, bool retryAllowed) {
        context.err << "brindlewick-cli: files of the new image read back as zeros:\n";
        for (const QString& line : lines)
            context.err << "  " << line << '\n';
        ImageInstall::Choice choice = onZeroBlocks;
        // Retry falls back to Abort when the installer doesn't allow another attempt.
        if (choice == ImageInstall::Choice::Retry && !retryAllowed)
            choice = ImageInstall::Choice::Abort;
        // The words are indexed by the Choice value, so their order must match the enum's order.
        static const char* const words[] = {"installing again", "going on", "stopping"};
        context.err << "brindlewick-cli: " << words[int(choice)] << '\n';
        context.err.flush();
        return choice;
    };
    if (context.progress()) {
        int shown = -1;
        // shown is copied into the lambda and kept there as mutable state, so a repeated percent
        // draws nothing.
        install.MB_SetPercento = [&, shown](int percent) mutable {
            if (percent == shown)
                return;
            shown = percent;
            context.err << "\runpacking " << percent << " %";
            context.err.flush();
        };
    }
    install.vuzovOroz = vuzovOroz;
    if (vuzovOroz)
        install.advancedItems = AdvancedCopyList::load(QDir(context.settingsFolder).filePath(AdvancedCopyList::fileName()))
                                    .value_or(QList<AdvancedCopyItem>());
    install.makeDefault = !noDefault;
    const bool installed = install.DragDropPanel2FileDropped(args[0]);
    // Ends the in-place percent line.
    if (context.progress())
        context.err << '\n';
    return installed ? 0 : 1;
}
