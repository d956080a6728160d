/*
 * Runs the multiboot sub-verbs over one storage scan. The sub-verb and its argument count are
 * checked, and NFS changes are written into the session's profile first. A session scope is then
 * opened, the storage scanned, and one image operation done on the scanned page. remove-menu
 * returns before any scope; afterwards the devices and images are printed, except for size, which
 * prints only its own line.
 */
#include "cli/MultibootVerb.h"

#include "cli/CliContext.h"
#include "cli/CliUi.h"
#include "core/Error.h"
#include "multiboot/ImageOperations.h"
#include "multiboot/MultibootScan.h"
#include "session/Locale.h"
#include "session/ReceiverSession.h"
#include "session/SessionScope.h"

namespace {

// Indexed by the lamp's value, so the order must follow the Lamp enum.
const char* const lampWords[] = {"not found", "checking", "found", "not selected"};
// The NFS share keeps the page reset's red lamp, without a label, when the profile has none.
const char* const unusedWord = "not used";

// The index of NAME or DEVICE:NAME in the scan; throws Error when there is none.
int imageIndex(const MultibootPage& page, const QString& item)
{
    // A DEVICE: prefix limits the search to that device, so "hdd:Test" looks for Test on the hard
    // disk; without a prefix, device stays -1 and is passed to indexOf as is.
    int device = -1;
    QString name = item;
    for (int d = 0; d < MultibootPage::DeviceCount; ++d) {
        const QString prefix = MultibootPage::word(MultibootPage::Device(d)) + QLatin1Char(':');
        if (item.startsWith(prefix)) {
            device = d;
            name = item.mid(prefix.size());
        }
    }
    const int index = page.indexOf(name, device);
    if (index < 0)
        throw Error(QStringLiteral("can't find the image %1 on the receiver's storage").arg(item));
    return index;
}

void print(QTextStream& out, const MultibootPage& page)
{
    for (int d = 0; d < MultibootPage::DeviceCount; ++d) {
        // One line per device, such as "usb found 120000 KB free"; free space is shown only for a
        // present device.
        const MultibootPage::DeviceState& s = page.devices[size_t(d)];
        out << MultibootPage::word(MultibootPage::Device(d)) << ' '
            << (s.lamp == MultibootPage::Lamp::Red && s.label.isEmpty() ? unusedWord : lampWords[int(s.lamp)]);
        if (s.present)
            out << ' ' << s.freeKb << " KB free";
        out << '\n';
    }
    // Appends " default" and/or " running"; entry 0 is the flash image, and list entry i is passed
    // as i + 1.
    auto marks = [&](int entry) {
        return QString((page.DefaultImageIndex == entry ? " default" : "")) +
               (page.RunningImageIndex == entry ? " running" : "");
    };
    if (!page.LB_inflash.isEmpty())
        out << "flash " << KxProCfg::flashImage() << marks(0) << '\n';
    for (int i = 0; i < page.LB_img.size(); ++i)
        out << MultibootPage::word(page.deviceOf(i)) << ' ' << page.LB_img[i] << marks(i + 1) << '\n';
}

} // namespace

int MultibootVerb::execute(CliContext& context, const QStringList& arguments)
{
    QStringList args = arguments;
    ReceiverSession& session = context.session;
    // The verb word is read before the options are taken out, so an option placed first makes the
    // sub-verb unknown.
    const QString verb = args.value(0);
    const QString server = takeOption(args, QStringLiteral("--server")), exportPath = takeOption(args, QStringLiteral("--export"));
    auto usage = [&] { return Error(QStringLiteral("multiboot takes ") + MultibootVerb::arguments()); };
    // Counts include the sub-verb itself, so "rename A B" is 3.
    static const QHash<QString, int> counts = {{"scan", 1},   {"default", 2}, {"rename", 3}, {"delete", 2},
                                               {"size", 2},   {"logo", 3},    {"nfs", 2},    {"remove-menu", 1}};
    if (!counts.contains(verb) || args.size() != counts.value(verb))
        throw usage();
    // --server and --export are accepted only with nfs.
    if ((!server.isEmpty() || !exportPath.isEmpty()) && verb != QLatin1String("nfs"))
        throw usage();

    MultibootPage page;
    MultibootScan scan(session, context.locale, page);
    // A share set with "nfs on" stays in use until "nfs off".
    scan.nfsFromConfig = !(verb == QLatin1String("nfs") && args.value(1) == QLatin1String("off"));
    if (verb == QLatin1String("remove-menu")) {
        if (context.ui.MyDlg(QStringLiteral("Remove the boot menu from the receiver's flash?"),
                             Ui::Kind::Confirmation, Ui::Sound::Information, Ui::Yes | Ui::No) != Ui::Yes)
            return 1;
        return scan.SB_rimuoviKxProClick() ? 0 : 1;
    }
    if (verb == QLatin1String("nfs")) {
        ReceiverProfile profile = session.profile();
        const QString how = args.value(1);
        if (how == QLatin1String("on")) {
            // The share is checked before the profile changes; a failing check exits 1 with the
            // profile untouched.
            if (!MultibootScan::nfsShareUsable(context.ui, context.locale, server, exportPath, profile.Host))
                return 1;
            profile.NfsServer = server;
            // One leading slash is dropped: /srv/box is stored as srv/box.
            profile.NfsExport = exportPath.startsWith(QLatin1Char('/')) ? exportPath.mid(1) : exportPath;
            if (!profile.StorageFlags.contains(MultibootPage::flag(MultibootPage::Nfs)))
                profile.StorageFlags += MultibootPage::flag(MultibootPage::Nfs);
        } else if (how == QLatin1String("off")) {
            if (context.ui.MyDlg(context.locale.GetStr(244), Ui::Kind::Confirmation, Ui::Sound::Information,
                                 Ui::Yes | Ui::No) != Ui::Yes)
                return 1;
            profile.StorageFlags.remove(MultibootPage::flag(MultibootPage::Nfs));
            profile.NfsServer.clear();
            profile.NfsExport.clear();
        } else {
            throw usage();
        }
        // Set in the session before the scope opens and the scan runs.
        session.setProfile(profile);
    }

    SessionScope scope(session);
    if (!scope.open())
        return 1;
    // The share is unmounted once the session is open, before the scan.
    if (verb == QLatin1String("nfs") && args.value(1) == QLatin1String("off"))
        session.RunCommand(QStringLiteral("umount /mnt/nfs"));
    if (!scan.CHECK_DEVICES())
        return 1;
    ImageOperations images(session, context.locale, scan, page);
    int status = 0;
    if (verb == QLatin1String("default")) {
        // The flash image's own name picks -1 instead of a scanned index.
        images.makeDefault(args[1] == KxProCfg::flashImage() ? -1 : imageIndex(page, args[1]));
    } else if (verb == QLatin1String("rename")) {
        status = images.rename(imageIndex(page, args[1]), args[2]) ? 0 : 1;
    } else if (verb == QLatin1String("delete")) {
        const int index = imageIndex(page, args[1]);
        // Any answer but Yes exits 1 without printing the scan.
        if (context.ui.MyDlg(context.locale.GetStr(84) + QStringLiteral(" \"") + page.LB_img[index] +
                                 QStringLiteral("\"?"),
                             Ui::Kind::Confirmation, Ui::Sound::Information, Ui::Yes | Ui::No) != Ui::Yes)
            return 1;
        status = images.remove(index) ? 0 : 1;
    } else if (verb == QLatin1String("size")) {
        const int index = imageIndex(page, args[1]);
        const qint64 kb = images.GetImageSize(index);
        context.out << page.LB_img[index] << ' ' << kb << " KB\n";
        // size prints only the image and its KB, and fails when the size is zero or less.
        return kb > 0 ? 0 : 1;
    } else if (verb == QLatin1String("logo")) {
        status = images.setLogo(imageIndex(page, args[1]), args[2]) ? 0 : 1;
    }
    // The listing is printed even when the operation failed; the status still reports the failure.
    print(context.out, page);
    return status;
}
