/*
 * Maps the four devices to their mount points, label suffixes, flag letters and command words
 * through tables indexed in enum order. It also turns an index in LB_img back into its device and
 * folder.
 */
#include "multiboot/MultibootPage.h"

QString MultibootPage::mountPoint(Device d)
{
    static const char* const points[] = {"/mnt/cf", "/mnt/usb", "/hdd", "/mnt/nfs"};
    return QLatin1String(points[d]);
}

QString MultibootPage::suffix(Device d)
{
    static const char* const suffixes[] = {" CF", " USB", " HDD", " NFS"};
    return QLatin1String(suffixes[d]);
}

QChar MultibootPage::flag(Device d)
{
    // The letters follow the enum's order: C, U, H and N.
    return QLatin1Char("CUHN"[d]);
}

QString MultibootPage::word(Device d)
{
    static const char* const words[] = {"cf", "usb", "hdd", "nfs"};
    return QLatin1String(words[d]);
}

void MultibootPage::reset()
{
    for (DeviceState& d : devices)
        d = DeviceState{};
    LB_img.clear();
    LB_inflash.clear();
}

// Checks the devices from last to first. For example, with CF holding items 0 to 2, USB with
// firstIndex 3 and no hard disk, index 4 belongs to USB. A device that is not present keeps
// firstIndex 9999 and is skipped.
MultibootPage::Device MultibootPage::deviceOf(int index) const
{
    if (devices[Nfs].present && index >= devices[Nfs].firstIndex)
        return Nfs;
    if (devices[Hdd].present && index >= devices[Hdd].firstIndex)
        return Hdd;
    if (devices[Usb].present && index >= devices[Usb].firstIndex)
        return Usb;
    return Cf;
}

QString MultibootPage::imageDir(int index) const
{
    return GetDevice(index) + QStringLiteral("/kxpro/") + LB_img.value(index);
}

// When there are duplicates, the first match in scan order wins; device narrows the search to one
// storage.
int MultibootPage::indexOf(const QString& name, int device) const
{
    for (int i = 0; i < LB_img.size(); ++i)
        if (LB_img[i] == name && (device < 0 || deviceOf(i) == device))
            return i;
    return -1;
}
