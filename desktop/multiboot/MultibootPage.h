#pragma once

#include <QString>
#include <QStringList>

#include <array>

// What the Multiboot page shows of the receiver's storage after a scan: per
// device a lamp and its labels, the images in scan order (CompactFlash, USB,
// hard disk, NFS), the flash firmware's entry, and which entry runs and which
// boots by default. Every operation on an image uses the last scan's indices.
struct MultibootPage
{
    enum Device { Cf, Usb, Hdd, Nfs };
    static constexpr int DeviceCount = 4;
    enum class Lamp { Red, Yellow, Green, Black };

    struct DeviceState
    {
        Lamp lamp = Lamp::Red;
        QString label;     // the status label: free space, "checking...", "not found"
        QString countText; // the image count text
        bool present = false;
        int firstIndex = 9999; // index in LB_img of its first image
        QString freeKb;        // available KB as last measured
    };

    std::array<DeviceState, DeviceCount> devices;
    QStringList LB_img;
    QStringList LB_inflash;
    // 0 the flash firmware, n > 0 item n - 1 of LB_img, -1 not found.
    int DefaultImageIndex = -1;
    int RunningImageIndex = -1;
    QString RunningImageName;
    QString HddDevicePrefix = defaultHddPrefix();

    static QString defaultHddPrefix() { return QStringLiteral("/dev/ide/host0/bus0/target0/lun0/"); }
    static QString mountPoint(Device d);
    // " CF", " USB", " HDD", " NFS": what the image count text ends in.
    static QString suffix(Device d);
    // The device's letter in a profile's StorageFlags.
    static QChar flag(Device d);
    // The device's word on the command line: cf, usb, hdd, nfs.
    static QString word(Device d);

    // The page reset: red lamps, empty labels and lists.
    void reset();
    // The device holding item index of LB_img, and its mount point.
    Device deviceOf(int index) const;
    QString GetDevice(int index) const { return mountPoint(deviceOf(index)); }
    // "<mount point>/kxpro/<name>" of item index.
    QString imageDir(int index) const;
    // The index of the image called name (on that device when given); -1 when none.
    int indexOf(const QString& name, int device = -1) const;
};
