/*
 * Scans the receiver's storage for Multiboot images and fills the shared MultibootPage: lamps,
 * labels, image lists and the running and default entries. CHECK_DEVICES is the entry point. It
 * mounts the flash partition, loads kxpro.cfg, offers to install the boot menu when it is missing
 * or bad, then probes CF, USB, the hard disk and NFS in that order and writes the configuration
 * back. Each probe mounts the device, reads volfree's output and lists the images on it. The
 * changed callback is fired after every visible change. The file also installs the start-up hook
 * and removes the boot menu, restoring the firmware's own init.
 */
#include "multiboot/MultibootScan.h"

#include "core/Error.h"
#include "core/ReceiverText.h"
#include "core/SessionEnded.h"
#include "core/ShellQuote.h"
#include "multiboot/ReceiverShell.h"
#include "multiboot/StorageMaintenance.h"
#include "session/Locale.h"
#include "session/PayloadStore.h"
#include "session/ReceiverIdentity.h"
#include "session/ReceiverSession.h"
#include "session/SessionScope.h"

#include <QLocale>

#include <algorithm>

namespace {

// Indices into the locale's string table for dialogs and device labels.
constexpr int TextChecking = 67, TextNotFound = 68, TextNoImages = 69, TextImagesOn = 70, TextMissing1 = 74,
              TextMissing2 = 75, TextInstalled = 76, TextDeclined1 = 77, TextDeclined2 = 78, TextRemoved = 104,
              TextBadCfg1 = 224, TextBadCfg2 = 225, TextFree = 261, TextUsed = 262, TextNotSelected = 336,
              TextChooseDevice = 79, TextNoDevice = 80, TextNfsMissing1 = 245, TextNfsMissing2 = 246, TextNfsIsBox1 = 247, TextNfsIsBox2 = 248;

// This is the line written into the flash init, and it is also what a reinstallation searches for
// to tell that the hook is already there.
QString hookLine()
{
    return QStringLiteral("/var/tuxbox/plugins/kxpro || /tmp/kxp");
}

} // namespace

MultibootScan::MultibootScan(ReceiverSession& session, const Locale& locale, MultibootPage& page)
    : config(session), m_session(session), m_locale(locale), m_page(page)
{
}

// The callback is optional; when it is unset, changes are simply not announced.
void MultibootScan::notify()
{
    if (changed)
        changed();
}

// Values above 1000000 KB are shown in Gb, dividing by 1024000; all others are shown in Mb,
// dividing by 1024. For example, "2048000" becomes 2.0 Gb and "512000" becomes 500.0 Mb, with the
// system locale's decimal separator.
QString MultibootScan::FloatFormat(const QString& kb, const Locale& locale)
{
    const double x = kb.trimmed().toDouble();
    const QLocale system = QLocale::system();
    if (x > 1000000)
        return system.toString(x / 1024000, 'f', 1) + QStringLiteral(" Gb ") + locale.GetStr(TextFree);
    return system.toString(x / 1024, 'f', 1) + QStringLiteral(" Mb ") + locale.GetStr(TextFree);
}

QString MultibootScan::ScegliIlDevice(Ui& ui, const Locale& locale, const MultibootPage& page)
{
    std::array<bool, MultibootPage::DeviceCount> present{};
    for (int d = 0; d < MultibootPage::DeviceCount; ++d)
        present[d] = page.devices[d].present;
    // With no device found, the user is told and an empty string is returned, without asking.
    if (std::find(present.begin(), present.end(), true) == present.end()) {
        ui.MyDlg(locale.GetStr(TextNoDevice), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        return {};
    }
    const QString chosen = ui.chooseDevice(locale.GetStr(TextChooseDevice), present);
    // Only a device the scan found: a face must not offer the others.
    for (int d = 0; d < MultibootPage::DeviceCount; ++d)
        if (present[d] && chosen == MultibootPage::mountPoint(MultibootPage::Device(d)))
            return chosen;
    return {};
}

bool MultibootScan::nfsShareUsable(Ui& ui, const Locale& locale, const QString& server, const QString& exportPath,
                                   const QString& host)
{
    if (server.isEmpty() || exportPath.isEmpty()) {
        ui.MyDlg(locale.GetStr(TextNfsMissing1) + QLatin1Char('\n') + locale.GetStr(TextNfsMissing2),
                 Ui::Kind::Warning, Ui::Sound::Information, Ui::Ok);
        return false;
    }
    // A share on the receiver's own address is refused.
    if (server == host) {
        ui.MyDlg(locale.GetStr(TextNfsIsBox1) + QLatin1Char('\n') + locale.GetStr(TextNfsIsBox2), Ui::Kind::Error,
                 Ui::Sound::Error, Ui::Ok);
        return false;
    }
    return true;
}

void MultibootScan::saveConfig(const QString& defaultImage)
{
    std::optional<BootMenuConfig::NfsShare> nfs;
    // The NFS share is written into the configuration only while the profile's StorageFlags select
    // NFS; otherwise nfs stays empty.
    if (deviceSelected(MultibootPage::Nfs))
        nfs = BootMenuConfig::NfsShare{m_session.profile().NfsExport, m_session.profile().NfsServer};
    config.Save_KxProCfg(defaultImage, nfs);
}

bool MultibootScan::deviceSelected(Device device) const
{
    // For example, StorageFlags "CH" selects CF and the hard disk only.
    return m_session.profile().StorageFlags.contains(MultibootPage::flag(device));
}

void MultibootScan::setDevice(Device device, MultibootPage::Lamp lamp, const QString& label)
{
    m_page.devices[device].lamp = lamp;
    m_page.devices[device].label = label;
    notify();
}

// ---- The scan ----------------------------------------------------------------------

bool MultibootScan::CHECK_DEVICES()
{
    // Clearing the page first means a scan that fails part-way leaves no entries from the previous
    // scan.
    m_page.reset();
    m_page.HddDevicePrefix = MultibootPage::defaultHddPrefix();
    m_page.DefaultImageIndex = -1;
    m_page.RunningImageIndex = -1;
    notify();
    bool scanned = false;
    // One mount of the flash partition for the configuration's read and write.
    config.MountJffs2();
    try {
        config.Load_KxProCfg();
        takeNfsShareFromConfig();
        m_page.RunningImageName = config.GetActiveImageName();
        // The boot menu is installed only when it is missing or its configuration is bad. When the
        // user declines, the devices are not probed and the function returns false.
        if ((config.KxProFound && !config.KxProCfgBad) || installBootMenu()) {
            m_page.LB_inflash << m_session.identity().ModelName + QStringLiteral("FlashImage (") +
                                     ReceiverIdentity::CHECK_KERNEL(m_session) + QLatin1Char(')');
            // volfree is copied to /tmp and made executable before the probes, each of which runs
            // it once per device.
            m_session.UploadPayload(QStringLiteral("VOLFREE"), QStringLiteral("volfree"),
                                    QStringLiteral("/tmp/volfree"));
            m_session.RunCommand(QStringLiteral("rm -f /tmp/rc*"));
            m_session.RunCommand(QStringLiteral("chmod 755 /tmp/volfree"));
            // The order matters twice. firstIndex of each device is the length of LB_img when it
            // is probed, so images stay grouped by device. A CF probe may also change
            // HddDevicePrefix before the hard disk is probed.
            for (Device d : {MultibootPage::Cf, MultibootPage::Usb, MultibootPage::Hdd, MultibootPage::Nfs})
                probe(d);
            // A requested default is applied only when the scan actually found that image on that
            // device; otherwise the configuration's default stays as it was loaded.
            if (nextDefault) {
                const int index = m_page.indexOf(nextDefault->name, nextDefault->device);
                if (index >= 0) {
                    config.cfg.DefaultImage = nextDefault->name;
                    m_page.DefaultImageIndex = index + 1;
                }
            }
            saveConfig(config.cfg.DefaultImage);
            scanned = true;
        }
    } catch (...) {
        m_session.tidyUp(QStringLiteral("rm -f /tmp/rc* /tmp/volfree"));
        try {
            config.UMountJffs2();
        } catch (...) {
        }
        notify();
        throw;
    }
    config.UMountJffs2();
    // The final clean-up, also after a declined installation.
    m_session.RunCommand(QStringLiteral("rm -f /tmp/rc* /tmp/volfree"));
    notify();
    return scanned;
}

void MultibootScan::takeNfsShareFromConfig()
{
    const KxProCfg& cfg = config.cfg;
    const auto set = [](const QString& value) { return !value.isEmpty() && value != QLatin1String("no"); };
    // The configuration's share is taken only when enabled, when the profile has no NFS server of
    // its own, and when both the path and the server are set and not "no".
    if (!nfsFromConfig || !m_session.profile().NfsServer.isEmpty() || !set(cfg.NfsPath) || !set(cfg.NfsServerIp))
        return;
    ReceiverProfile profile = m_session.profile();
    profile.NfsServer = cfg.NfsServerIp;
    profile.NfsExport = cfg.NfsPath;
    // Adds the N flag once, so a profile reading "C" becomes "CN" and one already holding N stays
    // unchanged.
    if (!profile.StorageFlags.contains(MultibootPage::flag(MultibootPage::Nfs)))
        profile.StorageFlags += MultibootPage::flag(MultibootPage::Nfs);
    m_session.setProfile(profile);
}

void MultibootScan::probe(Device device)
{
    using Lamp = MultibootPage::Lamp;
    MultibootPage::DeviceState& state = m_page.devices[device];
    // A device that is not selected is given no mount and no list entries; it stays out of LB_img.
    if (!deviceSelected(device)) {
        // The NFS share's controls keep the page reset's state.
        if (device != MultibootPage::Nfs)
            setDevice(device, Lamp::Black, m_locale.GetStr(TextNotSelected));
        return;
    }
    // The result file the receiver's tools have used for each device, and what df shows of its mount.
    static const char* const results[] = {"/tmp/rc4", "/tmp/rc1", "/tmp/rc2", "/tmp/rc3"};
    static const char* const dfPatterns[] = {"/cf", "/usb", "/hdd", "/nfs"};
    const QString point = MultibootPage::mountPoint(device), rc = QLatin1String(results[device]);
    // The mkdir runs only when /mnt/cf is missing.
    if (device == MultibootPage::Cf)
        m_session.RunCommand(QStringLiteral("[ ! -e /mnt/cf ] && mkdir -p /mnt/cf"));
    setDevice(device, Lamp::Yellow, m_locale.GetStr(TextChecking));
    if (device == MultibootPage::Nfs) {
        if (!mountNfs()) {
            setDevice(device, Lamp::Red, m_locale.GetStr(TextNotFound));
            return;
        }
    } else {
        const QString prefix = device == MultibootPage::Cf    ? m_session.identity().CfDevicePrefix
                               : device == MultibootPage::Usb ? StorageMaintenance::usbPrefix()
                                                              : m_page.HddDevicePrefix;
        // The first partition is tried first; when that mount fails, the whole disc is mounted
        // instead.
        m_session.RunCommand(QStringLiteral("mount %1part1 %2 || mount %1disc %2").arg(prefix, point));
    }
    // volfree writes its result only when df lists the mount, so a failed mount leaves the result
    // file missing or short.
    m_session.RunCommand(
        QStringLiteral("df | grep %1 && /tmp/volfree %2 > %3").arg(QLatin1String(dfPatterns[device]), point, rc));
    // A result of four bytes or fewer, or a missing file, counts as the device not being found.
    if (remoteSize(m_session, rc) <= 4) {
        setDevice(device, Lamp::Red, m_locale.GetStr(TextNotFound));
        return;
    }
    const std::optional<QByteArray> text = fetchIfThere(m_session, rc);
    if (!text)
        return;
    const QList<QByteArray> lines = receiverLines(*text);
    if (lines.size() < 4)
        return;
    const qint64 totalKb = lines[0].trimmed().toLongLong();
    const QString label = FloatFormat(QString::fromLatin1(lines[2]), m_locale) + QLatin1Char('\n') +
                          QString::fromLatin1(lines[3]).trimmed() + QLatin1Char(' ') + m_locale.GetStr(TextUsed);
    // The check runs before the device is marked present, so a card of MaxCardKb or more adds no
    // images.
    if (device == MultibootPage::Cf && !m_session.identity().IsDM7020 && totalKb >= StorageMaintenance::MaxCardKb) {
        // A hard disk in the CompactFlash position: it stays mounted on /mnt/cf.
        setDevice(device, Lamp::Red, m_locale.GetStr(TextNotFound));
        return;
    }
    state.freeKb = QString::fromLatin1(lines[2]).trimmed();
    state.present = true;
    // Recorded before CHECK_IMAGES appends, so it is the index of this device's first image.
    state.firstIndex = int(m_page.LB_img.size());
    state.label = label;
    CHECK_IMAGES(point, device);
    setDevice(device, Lamp::Green, label);
    // After a card is found, /hdd is unmounted and the hard disk probe that follows uses target1
    // instead of the default target0.
    if (device == MultibootPage::Cf && !m_session.identity().IsDM7020) {
        // The card and the hard disk share the IDE bus: the disk is target 1 then.
        m_session.RunCommand(QStringLiteral("umount /hdd"));
        m_page.HddDevicePrefix = QStringLiteral("/dev/ide/host0/bus0/target1/lun0/");
    }
}

bool MultibootScan::mountNfs()
{
    const ReceiverProfile& p = m_session.profile();
    // The DM7020 creates /mnt/nfs; other models create /var/mnt/nfs.
    m_session.RunCommand(m_session.identity().IsDM7020 ? QStringLiteral("umount -f /mnt/nfs; mkdir /mnt/nfs")
                                                       : QStringLiteral("umount -f /mnt/nfs; mkdir /var/mnt/nfs"));
    // The watchdog: a server that does not answer hangs the mount; Ctrl-C
    // gives the shell back, and a mount that ignores even that ends the
    // session's use of it.
    m_session.TelnetString(QStringLiteral("mount -t nfs %1 /mnt/nfs -o rw,nolock,rsize=8192,wsize=8192")
                               .arg(shellQuote(p.NfsServer + QStringLiteral(":/") + p.NfsExport)),
                           true);
    // The prompt coming back within nfsWatchdogMs means the mount command finished.
    if (m_session.WaitPrompt(nfsWatchdogMs))
        return true;
    if (m_session.lost())
        throw Error(QStringLiteral("can't mount the NFS share: the connection to the receiver ended"));
    // Sends Ctrl-C without a line ending to interrupt the hanging mount; a prompt within
    // nfsInterruptMs counts as not found.
    m_session.TelnetString(QStringLiteral("\x03"), false);
    if (m_session.WaitPrompt(nfsInterruptMs))
        return false;
    // Closing the connection is what frees the shell's mount.
    m_session.ui().KxDebug(QStringLiteral("WARN: the NFS mount ignored Ctrl-C: a new telnet connection"));
    // A reconnection that succeeds still reports the share as not found; only a failed
    // reconnection throws.
    if (!m_session.reconnectTelnet())
        throw Error(QStringLiteral("can't mount the NFS share %1:/%2: the receiver's mount hangs and ignores "
                                   "Ctrl-C, and a new connection failed")
                        .arg(p.NfsServer, p.NfsExport));
    return false;
}

int MultibootScan::CHECK_IMAGES(const QString& mountPoint, Device device)
{
    m_session.RunCommand(QStringLiteral("ls -1 %1/kxpro > /tmp/ls").arg(mountPoint));
    int count = 0;
    // A listing of one byte or less holds no names.
    if (remoteSize(m_session, QStringLiteral("/tmp/ls")) > 1) {
        if (const std::optional<QByteArray> text = fetchIfThere(m_session, QStringLiteral("/tmp/ls"))) {
            for (const QByteArray& line : receiverLines(*text)) {
                const QString name = fromReceiverText(line);
                m_page.LB_img << name;
                // When the configuration's default is the flash image, it sets DefaultImageIndex
                // to 0. Otherwise, the entry just appended (at size - 1) gets size, following the
                // page's n-for-item-n-1 rule. The running image is handled the same way.
                if (config.cfg.DefaultImage == KxProCfg::flashImage())
                    m_page.DefaultImageIndex = 0;
                else if (config.cfg.DefaultImage == name)
                    m_page.DefaultImageIndex = int(m_page.LB_img.size());
                if (m_page.RunningImageName == KxProCfg::flashImage())
                    m_page.RunningImageIndex = 0;
                else if (m_page.RunningImageName == name)
                    m_page.RunningImageIndex = int(m_page.LB_img.size());
                ++count;
            }
        }
    }
    // For example, three images on the hard disk give "3 <text> HDD", and none give "<no-images
    // text> HDD".
    m_page.devices[device].countText =
        count > 0 ? QStringLiteral("%1 %2%3").arg(count).arg(m_locale.GetStr(TextImagesOn), MultibootPage::suffix(device))
                  : m_locale.GetStr(TextNoImages) + MultibootPage::suffix(device);
    m_session.RunCommand(QStringLiteral("rm -f /tmp/ls"));
    return count;
}

// ---- Installing the boot menu ---------------------------------------------------------

bool MultibootScan::installBootMenu()
{
    Ui& ui = m_session.ui();
    // The wait indicator is closed before any dialog below is shown.
    ui.closeSimpleWait();
    // A bad configuration is only reported, not asked about, and installation goes on without a
    // question.
    if (config.KxProCfgBad) {
        ui.MyDlg(m_locale.GetStr(TextBadCfg1) + QLatin1Char('\n') + m_locale.GetStr(TextBadCfg2),
                 Ui::Kind::Information, Ui::Sound::Information, Ui::Ok);
    } else if (ui.MyDlg(m_locale.GetStr(TextMissing1) + QLatin1Char('\n') + m_locale.GetStr(TextMissing2),
                        Ui::Kind::Confirmation, Ui::Sound::Information, Ui::Yes | Ui::No) != Ui::Yes) {
        ui.MyDlg(m_locale.GetStr(TextDeclined1) + QLatin1Char('\n') + m_locale.GetStr(TextDeclined2), Ui::Kind::Error,
                 Ui::Sound::Error, Ui::Ok);
        return false;
    }
    const QString dir = m_session.KxProDir;
    const QByteArray program = m_session.payloads().read(QStringLiteral("KXPRO"));
    QString what;
    bool done = false;
    config.MountJffs2();
    try {
        // Any earlier program and its kxpro.* files are removed before the copy, so a failed
        // installation leaves none behind.
        m_session.RunCommand(QStringLiteral("rm -f %1/kxpro %1/kxpro.*").arg(dir));
        if (!putChecked(m_session, program, dir + QStringLiteral("/kxpro"))) {
            what = QStringLiteral("the boot menu program did not fit into the receiver's flash");
        } else {
            m_session.RunCommand(QStringLiteral("chmod 755 %1/kxpro").arg(dir));
            // The DM7020 replaces its init; other models get a line added to the flash init.
            done = m_session.identity().IsDM7020 ? installDm7020Hook(what) : installFlashInitHook(what);
        }
        if (!done)
            m_session.RunCommand(QStringLiteral("rm -f %1/kxpro %1/kxpro.*").arg(dir));
    } catch (...) {
        // The partition is unmounted before the exception is passed on.
        config.UMountJffs2();
        throw;
    }
    config.UMountJffs2();
    if (!done) {
        ui.MyDlg(QStringLiteral("ERROR while installing menu! Not installed.\n") + what +
                     QStringLiteral(". The receiver starts its flash firmware as before."),
                 Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        return false;
    }
    // The scan writes the configuration at its end.
    config.KxProFound = true;
    config.KxProCfgBad = false;
    ui.MyDlg(m_locale.GetStr(TextInstalled), Ui::Kind::Information, Ui::Sound::Ok, Ui::Ok);
    return true;
}

bool MultibootScan::installDm7020Hook(QString& what)
{
    const QString init = m_session.InitDir + QStringLiteral("/init");
    const QString orig = m_session.InitDir + QStringLiteral("/init.orig");
    // The firmware's own init is saved once; a reinstallation keeps the first copy.
    m_session.RunCommand(QStringLiteral("[ -f %2 ] || mv %1 %2").arg(init, orig));
    const QByteArray hook = m_session.payloads().read(QStringLiteral("INIT7020"));
    // The hook is installed only when the saved copy really exists, so the firmware's init can
    // always be restored.
    if (exitStatus(m_session, QStringLiteral("[ -f %1 ]").arg(orig)) == 0 && putChecked(m_session, hook, init)) {
        m_session.RunCommand(QStringLiteral("chmod 755 %1").arg(init));
        return true;
    }
    // The firmware's init back in place: the next boot must have a process 1.
    m_session.RunCommand(QStringLiteral("[ -f %2 ] && rm -f %1").arg(init, orig));
    m_session.RunCommand(QStringLiteral("[ -f %2 ] && mv %2 %1").arg(init, orig));
    what = QStringLiteral("the start-up hook did not fit into the receiver's flash");
    return false;
}

bool MultibootScan::installFlashInitHook(QString& what)
{
    const QString init = QStringLiteral("/tmp/jf/etc/init");
    const QByteArray line = hookLine().toLatin1();
    // [ -e ] gives 0 when the file exists and 1 when it doesn't; any other status means the check
    // itself failed.
    const int exists = exitStatus(m_session, QStringLiteral("[ -e %1 ]").arg(init));
    if (exists != 0 && exists != 1) {
        what = QStringLiteral("can't tell whether %1 exists").arg(init);
        return false;
    }
    std::optional<QByteArray> original;
    QByteArray text;
    if (exists == 1) {
        text = line + '\n';
    } else {
        // Only a missing file may be made anew: one that can't be read is left as it is.
        original = fetchIfThere(m_session, init);
        if (!original) {
            what = QStringLiteral("can't read the receiver's %1").arg(init);
            return false;
        }
        const QList<QByteArray> lines = receiverLines(*original);
        for (const QByteArray& l : lines)
            if (l.contains(line))
                return true; // the hook is in place
        // The hook goes right after a shebang line. For example, "#!/bin/sh" followed by "mount
        // -a" becomes the shebang, the hook line, then "mount -a". Without a shebang, the hook
        // line comes first.
        if (!lines.isEmpty() && lines[0].contains("#!/bin/sh"))
            text = lines[0] + '\n' + line + '\n';
        else
            text = line + '\n' + (lines.isEmpty() ? QByteArray() : lines[0] + '\n');
        for (qsizetype i = 1; i < lines.size(); ++i)
            text += lines[i] + '\n';
    }
    if (putChecked(m_session, text, init)) {
        m_session.RunCommand(QStringLiteral("chmod 755 %1").arg(init));
        return true;
    }
    // The firmware's own start-up file as it was.
    if (original && putChecked(m_session, *original, init))
        m_session.RunCommand(QStringLiteral("chmod 755 %1").arg(init));
    else if (!original)
        m_session.RunCommand(QStringLiteral("rm -f %1").arg(init));
    what = QStringLiteral("the start-up hook did not fit into the receiver's flash");
    return false;
}

// ---- Removing the boot menu ----------------------------------------------------------

bool MultibootScan::SB_rimuoviKxProClick()
{
    Ui& ui = m_session.ui();
    // The session is opened here and the scope ends it, whether this function returns or throws.
    SessionScope scope(m_session);
    if (!scope.open())
        return false;
    const QString dir = m_session.KxProDir;
    QString problem;
    try {
        config.MountJffs2();
        try {
            if (m_session.identity().IsDM7020) {
                const QString init = m_session.InitDir + QStringLiteral("/init");
                const QString orig = m_session.InitDir + QStringLiteral("/init.orig");
                // The firmware's init first: without it the next boot has no process 1.
                m_session.RunCommand(QStringLiteral("[ -e %2 ] && rm -f %1").arg(init, orig));
                m_session.RunCommand(QStringLiteral("[ -e %2 ] && mv %2 %1").arg(init, orig));
                const QByteArray hook = m_session.payloads().read(QStringLiteral("INIT7020"));
                const qint64 size = remoteSize(m_session, init);
                // After the restore, init must exist and be executable. If it still has the hook's
                // size and contains kxpro, no saved copy was put back, so the program is kept.
                if (size < 0 || exitStatus(m_session, QStringLiteral("[ -x %1 ]").arg(init)) != 0)
                    problem = QStringLiteral("the receiver's %1 is missing; the boot menu stays installed").arg(init);
                else if (size == hook.size() &&
                         exitStatus(m_session, QStringLiteral("grep -q kxpro %1").arg(init)) == 0)
                    problem = QStringLiteral("no saved copy of the firmware's %1 (init.orig) was found; the boot "
                                             "menu stays installed")
                                  .arg(init);
                else
                    m_session.RunCommand(QStringLiteral("rm -f %1/kxpr*").arg(dir));
            } else {
                const QString init = QStringLiteral("/tmp/jf/etc/init");
                const std::optional<QByteArray> text = fetchIfThere(m_session, init);
                if (!text) {
                    problem = QStringLiteral("can't read the receiver's %1").arg(init);
                } else {
                    QByteArray blanked;
                    // Lines holding kxpro are replaced by empty lines, so the other lines keep
                    // their places in the file.
                    for (const QByteArray& line : receiverLines(*text))
                        blanked += (line.contains("kxpro") ? QByteArray() : line) + '\n';
                    if (!putChecked(m_session, blanked, init))
                        problem = QStringLiteral("can't write the receiver's %1").arg(init);
                    else {
                        m_session.RunCommand(QStringLiteral("chmod 755 %1").arg(init));
                        m_session.RunCommand(QStringLiteral("rm -f %1/kxpr*").arg(dir));
                    }
                }
            }
        } catch (...) {
            config.UMountJffs2();
            throw;
        }
        config.UMountJffs2();
    } catch (const SessionEnded&) {
        throw;
    } catch (const Error& e) {
        problem = e.message();
    }
    if (!problem.isEmpty()) {
        ui.MyDlg(QStringLiteral("The boot menu was not removed: ") + problem + QLatin1Char('.'), Ui::Kind::Error,
                 Ui::Sound::Error, Ui::Ok);
        return false;
    }
    ui.MyDlg(m_locale.GetStr(TextRemoved), Ui::Kind::Information, Ui::Sound::Ok, Ui::Ok);
    return true;
}
