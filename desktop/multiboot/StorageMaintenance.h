#pragma once

#include <QString>

#include <functional>
#include <optional>

class Locale;
class ReceiverSession;

// Preparing the receiver's removable storage for multiboot: formatting the
// USB stick or the CompactFlash card as ext3 (on the whole device, or on one
// partition of a new partition table) and mounting it on /mnt/usb or
// /mnt/cf. The click handlers open and close their own session.
class StorageMaintenance
{
public:
    enum class Layout { Disc, Part1 };
    static QString layoutWord(Layout layout)
    {
        return layout == Layout::Disc ? QStringLiteral("disc") : QStringLiteral("part1");
    }
    static QString usbPrefix() { return QStringLiteral("/dev/scsi/host0/bus0/target0/lun0/"); }
    // Larger than this is a hard disk, never a card: it is not formatted.
    static constexpr qint64 MaxCardKb = 14000000;

    StorageMaintenance(ReceiverSession& session, const Locale& locale);

    // The layout dialog (prompt: its label); nothing when the user cancels.
    std::function<std::optional<Layout>(const QString& prompt)> chooseLayout;
    // Bounds of the receiver's tools: the partition dialogue as a whole, and
    // the silence while the file system is made.
    int sfdiskLimitMs = 120000;
    int mkfsSilenceMs = 600000;

    // Free kilobytes of the last mount, as the receiver printed them.
    QString UsbFreeKb;
    QString CfFreeKb;

    // Mount the device; "disc" or "part1" for what got mounted, empty for
    // nothing, "PANIC" for a CompactFlash position holding a hard disk.
    QString MOUNT_USB_STICK();
    QString MOUNT_CF();
    // True when the device is not mounted afterwards.
    bool SMONTA_USB_STICK();
    bool SMONTA_CF();

    // The Configure page's buttons. Each returns whether it did what was asked.
    bool MountUsbStickClick();
    bool MountCFClick();
    bool FormatUsbStickClick();
    bool FormatCFClick();

    // The three fields of `echo "$1\n$4\n$5"`, on three lines or, where the
    // shell's echo leaves "\n" as it is, on one.
    static QStringList echoedFields(const QByteArray& text);
    // The size in KB of the device node (a /dev path) as /proc/partitions
    // lists it; nothing when it is not listed.
    static std::optional<qint64> partitionKb(const QByteArray& procPartitions, const QString& device);

private:
    enum class Device { Usb, Cf };
    QString cfPrefix() const;
    QString prefix(Device device) const;
    bool format(Device device);
    bool mountClick(Device device);
    bool unmounted(const QString& mountPoint, const QString& dfPattern);
    void tool(const QString& line, int& mode, int boundMs, bool silenceBound, const QString& what);
    void stepText(const QString& head, const QString& word);

    ReceiverSession& m_session;
    const Locale& m_locale;
};
