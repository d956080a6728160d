/*
 * Tests the text rewrites used when patching an installed image: the fstab, dotted addresses
 * turned into hex, network settings carried over as configuration lines, and the rcS script
 * rewritten under each installer's rules. Every helper takes text or bytes and returns new text,
 * so each case compares the exact output.
 */
#include "install/ImagePatching.h"
#include "session/QStringPrinter.h"

#include <gtest/gtest.h>

namespace {

// Every fstabRewrite result ends with these five lines, after whatever input lines were kept. Any
// storage line in the input is therefore replaced by this fixed block.
const QByteArray storageLines = "/dev/ide/host0/bus0/target0/lun0/part1  /mnt/hdd  auto defaults            0 0\n"
                                "/dev/scsi/host0/bus0/target0/lun0/disc  /mnt/usb  auto defaults            0 0\n"
                                "/dev/scsi/host0/bus0/target0/lun0/part1 /mnt/usb  auto defaults            0 0\n"
                                "/dev/ide/host1/bus0/target0/lun0/disc   /mnt/cf   auto defaults            0 0\n"
                                "/dev/ide/host1/bus0/target0/lun0/part1  /mnt/cf   auto defaults            0 0\n";

TEST(FstabRewrite, KeepsOtherLinesAndAddsTheStorage)
{
    struct Case
    {
        const char* name;
        QByteArray in;
        QByteArray kept;
    } cases[] = {
        {"flash and blanks only", "/dev/mtdblock/3 / jffs2 defaults 0 0\n\n/dev/mtdblock/2 /boot cramfs ro 0 0\n", ""},
        {"others kept in order, CR LF dropped",
         "proc /proc proc defaults 0 0\r\n/dev/ide/host0/bus0/target0/lun0/part1 /hdd ext3 defaults 0 0\r\n"
         "tmpfs /tmp tmpfs defaults 0 0",
         "proc /proc proc defaults 0 0\ntmpfs /tmp tmpfs defaults 0 0\n"},
        {"storage lines of any device dropped", "/dev/scsi/host0/bus0/target0/lun0/part1 /media/usb auto 0 0\n", ""},
        {"empty file", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lines mounting the flash blocks, blank lines and storage lines are dropped. CR LF
        // becomes LF, and a last line without a line feed gains one.
        EXPECT_EQ(ImagePatching::fstabRewrite(c.in), c.kept + storageLines);
    }
}

TEST(ConvertToHexAddr, DottedAddressesOnly)
{
    struct Case
    {
        const char* text;
        std::optional<QString> hex;
    } cases[] = {
        {"192.168.0.1", QStringLiteral("c0a80001")},
        {"10.0.0.5", QStringLiteral("0a000005")},
        {"255.255.255.0", QStringLiteral("ffffff00")},
        // Only three characters after the third point count.
        {"192.168.0.100 trailing", QStringLiteral("c0a80064")},
        {"10.0.0.5 ", std::nullopt},
        {"10.0.0", std::nullopt},
        {"10.0.x.5", std::nullopt},
        {"10..0.5", std::nullopt},
        {"300.0.0.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ImagePatching::ConvertToHexAddr(QString::fromLatin1(c.text)), c.hex);
    }
}

// These are the six lines expected for a static setup: the four u: values in order, then usedhcp 0
// and dosetup 1.
QStringList staticLines(const QString& ip, const QString& gateway, const QString& dns, const QString& netmask)
{
    return {"u:/elitedvb/network/ip=" + ip,           "u:/elitedvb/network/gateway=" + gateway,
            "u:/elitedvb/network/dns=" + dns,         "u:/elitedvb/network/netmask=" + netmask,
            "i:/elitedvb/network/usedhcp=00000000",   "i:/elitedvb/network/dosetup=00000001"};
}

// networkLines reads interfaces and resolv text together, and each value is run through the hex
// conversion. When a key appears more than once the last one is kept. A value that is missing or
// does not convert is written empty.
TEST(NetworkCarryOver, InterfacesAndResolvBecomeEnigmaLines)
{
    const QByteArray stanza = "auto lo\niface lo inet loopback\n\nauto eth0\niface eth0 inet static\n"
                              "\thwaddress ether 00:09:34:12:34:56\n\taddress 192.168.0.20\n"
                              "\tnetmask 255.255.255.0\n\tgateway 192.168.0.1\n";
    struct Case
    {
        const char* name;
        QByteArray text;
        QStringList lines;
    } cases[] = {
        {"static", stanza + "nameserver 192.168.0.1\n",
         staticLines("c0a80014", "c0a80001", "c0a80001", "ffffff00")},
        {"the second nameserver wins", stanza + "nameserver 192.168.0.1\nnameserver 8.8.4.4\n",
         staticLines("c0a80014", "c0a80001", "08080404", "ffffff00")},
        {"no gateway: an empty value",
         "iface eth0 inet static\n address 10.0.0.5\n netmask 255.0.0.0\nnameserver 10.0.0.1\n",
         staticLines("0a000005", "", "0a000001", "ff000000")},
        {"dhcp ends the reading; earlier values are not written",
         "address 10.0.0.5\niface eth0 inet dhcp\n",
         {"i:/elitedvb/network/usedhcp=00000001", "i:/elitedvb/network/dosetup=00000001"}},
        // A trailing blank, a prefix length or a CR after the number still converts.
        {"the number ends where the address does",
         "address 10.0.0.5 \r\nnetmask 255.255.255.0\ngateway 10.0.0.1/8\nnameserver 10.0.0.2\r\n",
         staticLines("0a000005", "0a000001", "0a000002", "ffffff00")},
        // A line that does not parse is skipped; later lines still count.
        {"unparsable lines are skipped",
         "address fe80::1\naddress 10.0.0.7\nnameserver ::1\nnetmask 255.255.255.0\ngateway 999.1.1.1\n",
         staticLines("0a000007", "", "", "ffffff00")},
        {"comments are not settings", "# address 1.2.3.4\naddress 10.0.0.9\n",
         staticLines("0a000009", "", "", "")},
        {"nothing found", "", staticLines("", "", "", "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImagePatching::networkLines(c.text), c.lines);
    }
}

// Each case builds its rules from an installer kind, a mount point and two flags, then checks the
// whole rewritten script.
TEST(RcsRewrite, RulesOfEachInstaller)
{
    using Rules = ImagePatching::RcsRules;
    const QByteArray rcs = "#!/bin/sh\n"
                           "mount -t jffs2 /dev/mtdblock/1 /var\n"
                           "/bin/showlogo /boot/logo.mvi\n"
                           "/sbin/ifconfig eth0 $ip up\n"
                           "mID=`cat /proc/bus/dbox | grep mID`\n"
                           "[ -x /var/etc/init ] && /var/etc/init\n"
                           "/var/etc/init second\n";
    const QByteArray removed = ": Line removed by Brindlewick PRO\n";
    const QByteArray hook = "[ -f /bin/SC_go ] && /bin/SC_go\n";
    const QByteArray model = "[ $mID -eq 09 ] && mID=05\n";
    struct Case
    {
        const char* name;
        Rules rules;
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"img install on a DM7020 from NFS, carry-over on", ImagePatching::rcsRules(Installer::Img, "/mnt/nfs", true, true),
         rcs,
         "#!/bin/sh\n" + removed + removed + ": Line removed by Brindlewick PRO (NFS installed image)\n" +
             "mID=`cat /proc/bus/dbox | grep mID`\n" + model + hook + "[ -x /var/etc/init ] && /var/etc/init\n" +
             "/var/etc/init second\n"},
        {"img install on a DM7000 from USB, no carry-over", ImagePatching::rcsRules(Installer::Img, "/mnt/usb", false, false),
         rcs,
         "#!/bin/sh\n" + removed + removed + "/sbin/ifconfig eth0 $ip up\n" + "mID=`cat /proc/bus/dbox | grep mID`\n" +
             "[ -x /var/etc/init ] && /var/etc/init\n" + "/var/etc/init second\n"},
        {"nfi install on a DM7020: no model line", ImagePatching::rcsRules(Installer::Nfi, "/hdd", true, true), rcs,
         "#!/bin/sh\n" + removed + removed + "/sbin/ifconfig eth0 $ip up\n" + "mID=`cat /proc/bus/dbox | grep mID`\n" +
             hook + "[ -x /var/etc/init ] && /var/etc/init\n" + "/var/etc/init second\n"},
        {"restore keeps the flash lines", ImagePatching::rcsRules(Installer::Restore, "/mnt/nfs", true, true), rcs,
         "#!/bin/sh\nmount -t jffs2 /dev/mtdblock/1 /var\n/bin/showlogo /boot/logo.mvi\n"
         ": Line removed by Brindlewick PRO (NFS installed image)\n"
         "mID=`cat /proc/bus/dbox | grep mID`\n" +
             hook + "[ -x /var/etc/init ] && /var/etc/init\n" + "/var/etc/init second\n"},
        {"a hook already there is not doubled", ImagePatching::rcsRules(Installer::Img, "/mnt/usb", true, false),
         "[ -f /bin/SC_go ] && /bin/SC_go\n/var/etc/init\n", hook + "/var/etc/init\n"},
        {"no init line, no hook", ImagePatching::rcsRules(Installer::Img, "/mnt/usb", true, false),
         "#!/bin/sh\nenigma\n", "#!/bin/sh\nenigma\n"},
        {"a replaced line is not matched again", Rules{.dropFlashLines = true, .nfs = true},
         "mount -t jffs2 x; ifconfig eth0 up; showlogo\n", removed},
        {"CR LF lines and a last line without a line feed", Rules{}, "a\r\nb", "a\nb\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int written = 0;
        // The callback runs once for each line written.
        EXPECT_EQ(ImagePatching::rcsRewrite(c.in, c.rules, [&] { ++written; }), c.out);
        // Every output line, the last one included, ends in '\n'. Counting line feeds therefore
        // gives the expected number of callback calls.
        EXPECT_EQ(written, c.out.count('\n'));
    }
}

} // namespace
