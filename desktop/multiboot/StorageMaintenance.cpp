/*
 * Mounts, unmounts and formats the receiver's USB stick or CompactFlash card by running shell
 * commands over the session. The commands write their findings to /tmp/rc, which is then sized and
 * fetched by FTP. format chains these steps: it confirms, chooses a layout, checks that the CF
 * position holds no hard disk, unmounts, erases, optionally partitions, makes ext3 and remounts.
 * Each click opens its own SessionScope, and every Error ends in a message box rather than
 * propagating.
 */
#include "multiboot/StorageMaintenance.h"

#include "core/Error.h"
#include "core/SessionEnded.h"
#include "session/Locale.h"
#include "session/ReceiverSession.h"
#include "multiboot/ReceiverShell.h"
#include "session/SessionScope.h"

#include <QStringList>

namespace {

// The locale texts of one device's messages.
struct Texts
{
    // Locale text ids for the confirm, layout, mount-result and free-space messages. notUnmounted
    // holds the four lines joined into one error message.
    int confirm, layout, mountedAfterFormat, notMountedAfterFormat, mounted, notMounted, freeKb;
    int notUnmounted[4];
    const char* head;
};

constexpr int WaitText = 149;

// Both tables are function-local statics, so the returned reference stays valid for the whole
// program.
const Texts& textsOf(bool usb)
{
    static const Texts usbTexts{148, 99, 150, 151, 142, 143, 153, {144, 145, 146, 147},
                                                    "Format Usb Stick: "};
    static const Texts cfTexts{281, 282, 283, 286, 284, 287, 288, {289, 290, 291, 292},
                                                   "Format CF: "};
    return usb ? usbTexts : cfTexts;
}

} // namespace

StorageMaintenance::StorageMaintenance(ReceiverSession& session, const Locale& locale)
    : m_session(session), m_locale(locale)
{
}

QString StorageMaintenance::cfPrefix() const
{
    // The CompactFlash slot sits on a different IDE host depending on whether the receiver is a
    // DM7020.
    return m_session.identity().IsDM7020 ? QStringLiteral("/dev/ide/host1/bus0/target0/lun0/")
                                         : QStringLiteral("/dev/ide/host0/bus0/target0/lun0/");
}

QString StorageMaintenance::prefix(Device device) const
{
    return device == Device::Usb ? usbPrefix() : cfPrefix();
}

QStringList StorageMaintenance::echoedFields(const QByteArray& text)
{
    // Turns a literal backslash-n into a newline, so both echo behaviours give the same list. For
    // example, one line "/dev/x/part1\n51200\n12%" becomes the fields "/dev/x/part1", "51200" and
    // "12%".
    QString all = QString::fromLatin1(text);
    all.replace(QLatin1String("\\n"), QLatin1String("\n"));
    all.remove(QLatin1Char('\r'));
    QStringList fields = all.split(QLatin1Char('\n'));
    for (QString& field : fields)
        field = field.trimmed();
    return fields;
}

std::optional<qint64> StorageMaintenance::partitionKb(const QByteArray& procPartitions, const QString& device)
{
    // Lines: major minor #blocks name (Linux 2.4 adds statistics after the name).
    QString name = device;
    // /proc/partitions lists names without "/dev/", so the prefix is cut off to compare names.
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    for (const QByteArray& line : procPartitions.split('\n')) {
        // simplified() folds runs of spaces into one, so the columns split cleanly. For example, "
        // 8  1  1953088 scsi/host0/.../part1" gives words[2] = "1953088".
        const QStringList words = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        if (words.size() < 4 || words[3] != name)
            continue;
        bool ok = false;
        const qint64 kb = words[2].toLongLong(&ok);
        // A line whose block count does not parse is skipped, and the search goes on.
        if (ok)
            return kb;
    }
    return std::nullopt;
}

// ---- Mounting ---------------------------------------------------------------------

QString StorageMaintenance::MOUNT_USB_STICK()
{
    const QString p = usbPrefix();
    // part1 is tried first; the whole device is mounted only when that fails.
    m_session.RunCommand(QStringLiteral("mount %1part1 /mnt/usb || mount %1disc /mnt/usb").arg(p));
    m_session.RunCommand(QStringLiteral("rm -f /tmp/rc"));
    // set -- loads df's matching line into $1..$n, so $1 is the device, $4 the free KB and $5 the
    // use percentage.
    m_session.RunCommand(QStringLiteral("set -- $(df | grep -i /usb); echo \"$1\\n$4\\n$5\" > /tmp/rc"));
    QString result;
    // Fewer than 5 bytes means df printed no line for /usb, so nothing is mounted and result stays
    // empty.
    if (remoteSize(m_session, QStringLiteral("/tmp/rc")) >= 5) {
        if (const auto text = fetchIfThere(m_session, QStringLiteral("/tmp/rc"))) {
            const QStringList fields = echoedFields(*text);
            UsbFreeKb = fields.value(1);
            const QString device = fields.value(0);
            // "disc" is tested before "part1".
            result = device.contains(QLatin1String("disc"))    ? QStringLiteral("disc")
                     : device.contains(QLatin1String("part1")) ? QStringLiteral("part1")
                                                               : QString();
        }
    }
    m_session.RunCommand(QStringLiteral("rm -rf /tmp/rc"));
    return result;
}

QString StorageMaintenance::MOUNT_CF()
{
    const QString p = cfPrefix();
    // The volfree helper is uploaded for this one measurement and is removed again right after it
    // has run.
    m_session.UploadPayload(QStringLiteral("VOLFREE"), QStringLiteral("volfree"), QStringLiteral("/tmp/volfree"));
    m_session.RunCommand(QStringLiteral("chmod 755 /tmp/volfree"));
    m_session.RunCommand(QStringLiteral("[ ! -e /mnt/cf ] && mkdir -p /mnt/cf"));
    m_session.RunCommand(QStringLiteral("mount %1part1 /mnt/cf || mount %1disc /mnt/cf").arg(p));
    m_session.RunCommand(QStringLiteral("rm -f /tmp/rc"));
    // volfree only runs when df shows /cf mounted, so an unmounted card leaves /tmp/rc empty.
    m_session.RunCommand(QStringLiteral("df | grep /cf && /tmp/volfree /mnt/cf > /tmp/rc"));
    m_session.RunCommand(QStringLiteral("rm -f /tmp/volfree"));
    QString result;
    if (remoteSize(m_session, QStringLiteral("/tmp/rc")) >= 5) {
        m_session.RunCommand(
            QStringLiteral("df | grep /cf | grep disc && echo disc >> /tmp/rc || echo part1 >> /tmp/rc"));
        if (const auto text = fetchIfThere(m_session, QStringLiteral("/tmp/rc"))) {
            const QStringList lines = echoedFields(*text);
            CfFreeKb = lines.value(2);
            result = lines.value(4);
            if (result != QLatin1String("disc") && result != QLatin1String("part1"))
                result.clear();
            // Field 0 is taken as the card's size in KB. Anything above MaxCardKb marks the slot
            // as holding a hard disk.
            if (lines.value(0).toLongLong() > MaxCardKb)
                result = QStringLiteral("PANIC");
        }
    }
    m_session.RunCommand(QStringLiteral("rm -rf /tmp/rc"));
    // When no usable result was read, /mnt/cf is unmounted again.
    if (result.isEmpty())
        m_session.RunCommand(QStringLiteral("umount /mnt/cf"));
    return result;
}

bool StorageMaintenance::unmounted(const QString& mountPoint, const QString& dfPattern)
{
    m_session.RunCommand(QStringLiteral("rm -f /tmp/rc; umount %1").arg(mountPoint));
    m_session.RunCommand(QStringLiteral("set -- $(df | grep -i %1); echo $1 > /tmp/rc").arg(dfPattern));
    const qint64 size = remoteSize(m_session, QStringLiteral("/tmp/rc"));
    // A missing status file means the state is unknown, so this counts as still mounted.
    if (size < 0)
        return false;
    try {
        // A delete that fails is ignored; only an ended session is passed on.
        m_session.ftp().FtpDelete(QStringLiteral("/tmp/rc"));
    } catch (const SessionEnded&) {
        throw;
    } catch (const Error&) {
    }
    // Only a line feed: the mount point is no longer in the table.
    return size < 4;
}

bool StorageMaintenance::SMONTA_USB_STICK()
{
    return unmounted(QStringLiteral("/mnt/usb"), QStringLiteral("/mnt/usb"));
}

bool StorageMaintenance::SMONTA_CF()
{
    // df is searched for "/cf" rather than the full mount point.
    return unmounted(QStringLiteral("/mnt/cf"), QStringLiteral("/cf"));
}

// ---- The buttons ------------------------------------------------------------------

namespace {

QString mountedText(const Locale& l, int head, const QString& result, int freeText, const QString& freeKb)
{
    // For example: "<mounted text> (part1).\n<free text> 51200 Kbytes".
    return l.GetStr(head) + QStringLiteral(" (") + result + QStringLiteral(").\n") + l.GetStr(freeText) +
           QLatin1Char(' ') + freeKb + QStringLiteral(" Kbytes");
}

} // namespace

bool StorageMaintenance::mountClick(Device device)
{
    Ui& ui = m_session.ui();
    const bool usb = device == Device::Usb;
    const Texts& t = textsOf(usb);
    SessionScope scope(m_session);
    // When the session can't be opened, nothing is attempted and the click reports failure.
    if (!scope.open())
        return false;
    try {
        const QString result = usb ? MOUNT_USB_STICK() : MOUNT_CF();
        // PANIC counts as not mounted here too.
        if (result.isEmpty() || result == QLatin1String("PANIC")) {
            ui.MyDlg(m_locale.GetStr(t.notMounted), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
            return false;
        }
        ui.MyDlg(mountedText(m_locale, t.mounted, result, t.freeKb, usb ? UsbFreeKb : CfFreeKb),
                 Ui::Kind::Information, Ui::Sound::Ok, Ui::Ok);
        return true;
    } catch (const Error& e) {
        ui.MyDlg(e.message(), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        return false;
    }
}

bool StorageMaintenance::MountUsbStickClick()
{
    return mountClick(Device::Usb);
}

bool StorageMaintenance::MountCFClick()
{
    return mountClick(Device::Cf);
}

bool StorageMaintenance::FormatUsbStickClick()
{
    return format(Device::Usb);
}

bool StorageMaintenance::FormatCFClick()
{
    return format(Device::Cf);
}

void StorageMaintenance::stepText(const QString& head, const QString& word)
{
    m_session.ui().showSimpleWait(head + word);
}

void StorageMaintenance::tool(const QString& line, int& mode, int boundMs, bool silenceBound, const QString& what)
{
    // mode is one of the interpreter's fields. It is set to 1 here, and the wait ends once the
    // interpreter sets it back to 0.
    mode = 1;
    m_session.TelnetString(line, true);
    const auto done = [&mode] { return mode == 0; };
    // With silenceBound, boundMs limits only the time without output, so a long mkfs that keeps
    // printing is never cut off. Otherwise boundMs bounds the whole run.
    const bool ended = silenceBound ? m_session.waitWhileTalking(done, boundMs) : m_session.waitFor(done, boundMs);
    if (ended)
        return;
    // mode is reset so the interpreter stops acting on the abandoned tool.
    mode = 0;
    if (m_session.lost())
        throw Error(QStringLiteral("can't %1: the connection to the receiver ended").arg(what));
    // Ctrl-C: the shell is the session's again.
    m_session.TelnetString(QStringLiteral("\x03"), false);
    m_session.WaitPrompt(5000);
    // Minutes come from integer division: 600000 ms gives "10 minutes" and 120000 ms gives "2
    // minutes". The first word of line names the tool, for example "mkfs.ext3".
    throw Error(QStringLiteral("can't %1: the receiver's %2 did not finish %3; it was interrupted")
                    .arg(what, line.section(QLatin1Char(' '), 0, 0),
                         silenceBound ? QStringLiteral("(%1 minutes without a word)").arg(boundMs / 60000)
                                      : QStringLiteral("within %1 minutes").arg(boundMs / 60000)));
}

bool StorageMaintenance::format(Device device)
{
    Ui& ui = m_session.ui();
    OutputInterpreter& out = m_session.interpreter();
    const bool usb = device == Device::Usb;
    const Texts& t = textsOf(usb);
    const QString head = QLatin1String(t.head);

    if (ui.MyDlg(m_locale.GetStr(t.confirm), Ui::Kind::Confirmation, Ui::Sound::Information, Ui::Yes | Ui::No) !=
        Ui::Yes)
        return false;
    const std::optional<Layout> layout =
        chooseLayout ? chooseLayout(m_locale.GetStr(t.layout) + QLatin1Char(':')) : std::optional(Layout::Disc);
    if (!layout)
        return false;

    ui.showSimpleWait(m_locale.GetStr(WaitText));
    // Closes the wait box on every way out of format, including exceptions. Message boxes below
    // still close it first so that they are not shown behind it.
    struct CloseWait
    {
        Ui& ui;
        ~CloseWait() { ui.closeSimpleWait(); }
    } closeWait{ui};
    SessionScope scope(m_session);
    if (!scope.open())
        return false;
    const QString p = prefix(device);
    try {
        if (!usb) {
            // The CF slot is mounted first only to measure it: a hard disk in that position stops
            // the format before anything is touched.
            if (MOUNT_CF() == QLatin1String("PANIC")) {
                ui.closeSimpleWait();
                ui.MyDlg(m_locale.GetStr(285), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
                return false;
            }
        }
        stepText(head, QStringLiteral("umount"));
        // A device that is still mounted is never erased.
        if (!(usb ? SMONTA_USB_STICK() : SMONTA_CF())) {
            ui.closeSimpleWait();
            QStringList lines;
            for (int n : t.notUnmounted)
                lines << m_locale.GetStr(n);
            ui.MyDlg(lines.join(QLatin1Char('\n')), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
            return false;
        }
        if (!usb) {
            // A card that does not mount is measured all the same: a hard
            // disk in its place must never be erased.
            const QByteArray table = m_session.runAndFetch(
                QStringLiteral("cat /proc/partitions > /tmp/kxpart"), QStringLiteral("/tmp/kxpart"));
            const std::optional<qint64> kb = partitionKb(table, p + QStringLiteral("disc"));
            // The card is refused when its size can't be read as well. For example, 15000000 KB is
            // above MaxCardKb (14000000), so nothing is erased.
            if (!kb || *kb > MaxCardKb) {
                ui.closeSimpleWait();
                ui.MyDlg(m_locale.GetStr(285) + QLatin1Char('\n') +
                             (kb ? QStringLiteral("%1disc holds %2 KB.").arg(p).arg(*kb)
                                 : QStringLiteral("The size of %1disc can't be read.").arg(p)) +
                             QStringLiteral(" Nothing was erased."),
                         Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
                return false;
            }
        }
        stepText(head, QStringLiteral("erasing"));
        // dd's default block size is 512 bytes, so this zeroes the first 256 KB, which clears any
        // old partition table and file-system signature.
        m_session.RunCommand(QStringLiteral("dd if=/dev/zero of=%1disc count=512").arg(p));
        // Only the Part1 layout gets a new partition table; Disc puts the file system on the whole
        // device.
        if (*layout == Layout::Part1) {
            stepText(head, QStringLiteral("partitioning"));
            // The sfdisk dialogue is bounded as a whole by sfdiskLimitMs, and mkfs by
            // mkfsSilenceMs of silence.
            tool(QStringLiteral("sfdisk --force %1disc").arg(p), out.SfdiskStep, sfdiskLimitMs, false,
                 QStringLiteral("partition %1disc").arg(p));
        }
        stepText(head, QStringLiteral("formatting"));
        tool(QStringLiteral("mkfs.ext3 -q %1%2").arg(p, layoutWord(*layout)), out.MkfsAnswerMode, mkfsSilenceMs, true,
             QStringLiteral("format %1%2").arg(p, layoutWord(*layout)));
        stepText(head, QStringLiteral("mounting"));
        // Remounting also refreshes UsbFreeKb or CfFreeKb for the report.
        const QString result = usb ? MOUNT_USB_STICK() : MOUNT_CF();
        ui.closeSimpleWait();
        if (result.isEmpty() || result == QLatin1String("PANIC")) {
            ui.MyDlg(m_locale.GetStr(t.notMountedAfterFormat), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
            return false;
        }
        ui.MyDlg(mountedText(m_locale, t.mountedAfterFormat, result, t.freeKb, usb ? UsbFreeKb : CfFreeKb),
                 Ui::Kind::Information, Ui::Sound::Ok, Ui::Ok);
        return true;
    } catch (const Error& e) {
        ui.closeSimpleWait();
        ui.MyDlg(e.message(), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        return false;
    }
}
