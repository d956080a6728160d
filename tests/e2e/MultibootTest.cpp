#include "multiboot/ImageOperations.h"
#include "multiboot/MultibootScan.h"
#include "session/SessionScope.h"
#include "support/BoxImages.h"
#include "support/CliProcess.h"
#include "support/HostileNames.h"
#include "support/SimBox.h"
#include "support/SimSession.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <sstream>

namespace {

const QString Hook = QStringLiteral("/var/tuxbox/plugins/kxpro || /tmp/kxp");

// The Multiboot page's scan and operations in one session with a simulated box.
struct Multiboot : SimSession
{
    explicit Multiboot(const std::string& addr, const QString& flags = QStringLiteral("UHC"))
        : SimSession(addr, {"kxpro", "volfree"}), scan(session, locale, page), images(session, locale, scan, page)
    {
        ReceiverProfile p = session.profile();
        p.StorageFlags = flags;
        session.setProfile(p);
    }
    // A scan in a session of its own.
    bool rescan()
    {
        SessionScope scope(session);
        return scope.open() && scan.CHECK_DEVICES();
    }
    QString lastMessage() const { return ui.messages.empty() ? QString() : ui.messages.back().text; }

    MultibootPage page;
    MultibootScan scan;
    ImageOperations images;
};

// Free KB of the mount point in the box's df.
std::string dfFree(const SimBox& box, const std::string& point)
{
    return box.sh("df | awk '$6 == \"" + point + "\" { print $4 }'");
}

QStringList configLines(const SimBox& box, const std::string& path)
{
    return QString::fromStdString(flashFile(box, path)).split('\n', Qt::SkipEmptyParts);
}

const std::string Cfg = "/var/tuxbox/plugins/kxpro.cfg";

TEST(Multiboot, ScanInstallsTheMenuAndTheImagesBootThroughIt)
{
    SimBox box(SimBoxOptions{.model = "dm7000", .args = {"--storage", "cf=32M:disc,usb=64M:disc,hdd=64M:part1"}});
    for (const auto& [kind, name] : {std::pair{"cf", "cfimage"}, {"usb", "alpha"}, {"usb", "beta"}, {"hdd", "hddimage"}})
        box.run({"image", "add", kind, name});
    Multiboot m(box.addr());
    ASSERT_TRUE(m.rescan()) << m.lastMessage().toStdString();

    // The menu was missing: asked, installed, and the hook is in the flash's start-up file.
    ASSERT_GE(m.ui.messages.size(), 2u);
    EXPECT_TRUE(m.ui.messages[0].text.startsWith(m.locale.GetStr(74)));
    EXPECT_EQ(m.ui.messages[1].text, m.locale.GetStr(76));
    EXPECT_NE(flashFile(box, "/var/etc/init").find(Hook.toStdString()), std::string::npos);
    EXPECT_EQ(flashFile(box, "/var/tuxbox/plugins/kxpro"), hostFile(RECEIVER_HOST_DIR "/kxpro"));
    EXPECT_EQ(configLines(box, Cfg), QStringList({"2.0", "FlashImage", "dummy", "yes", "yes", "no", "no",
                                                   QString::fromStdString(box.addr())}));

    // Every device found and measured as the box's own df measures it; the images in scan order.
    using L = MultibootPage::Lamp;
    const std::pair<MultibootPage::Device, std::string> found[] = {
        {MultibootPage::Cf, "/mnt/cf"}, {MultibootPage::Usb, "/mnt/usb"}, {MultibootPage::Hdd, "/hdd"}};
    for (const auto& [device, point] : found) {
        SCOPED_TRACE(point);
        EXPECT_EQ(m.page.devices[device].lamp, L::Green);
        EXPECT_EQ(m.page.devices[device].freeKb.toStdString() + "\n", dfFree(box, point));
        EXPECT_TRUE(m.page.devices[device].label.endsWith(m.locale.GetStr(262)));
    }
    EXPECT_EQ(m.page.devices[MultibootPage::Nfs].lamp, L::Red);
    EXPECT_EQ(m.page.devices[MultibootPage::Usb].countText, "2 " + m.locale.GetStr(70) + " USB");
    EXPECT_EQ(m.page.LB_img, QStringList({"cfimage", "alpha", "beta", "hddimage"}));
    EXPECT_EQ(m.page.LB_inflash, QStringList{"DM7000 FlashImage (2.4.20)"});
    EXPECT_EQ(m.page.DefaultImageIndex, 0);
    EXPECT_EQ(m.page.RunningImageIndex, 0);

    // The default boots through the menu, and the next scan sees it running.
    {
        SessionScope scope(m.session);
        ASSERT_TRUE(scope.open());
        m.images.makeDefault(m.page.indexOf("alpha"));
    }
    EXPECT_EQ(configLines(box, Cfg).value(1), "alpha");
    box.run({"restart"});
    EXPECT_EQ(waitForImage(box, "alpha"), "alpha");
    m.ui.messages.clear();
    ASSERT_TRUE(m.rescan());
    EXPECT_TRUE(m.ui.messages.empty()) << "installed already: " << m.lastMessage().toStdString();
    const int alpha = m.page.indexOf("alpha");
    EXPECT_EQ(m.page.RunningImageIndex, alpha + 1);
    EXPECT_EQ(m.page.DefaultImageIndex, alpha + 1);

    SessionScope scope(m.session);
    ASSERT_TRUE(scope.open());
    // The running image stays.
    EXPECT_FALSE(m.images.remove(alpha));
    EXPECT_TRUE(m.lastMessage().startsWith(m.locale.GetStr(81)));
    EXPECT_NE(box.sh("ls /mnt/usb/kxpro"), "");

    // Its size as du counts it; a boot logo only when it is an MPEG still picture.
    const int beta = m.page.indexOf("beta");
    EXPECT_EQ(std::to_string(m.images.GetImageSize(beta)) + "\n",
              box.sh("du -xs /mnt/usb/kxpro/beta | cut -f1"));
    QTemporaryDir dir;
    QFile png(dir.filePath("logo.png")), mvi(dir.filePath("logo.mvi"));
    ASSERT_TRUE(png.open(QIODevice::WriteOnly) && png.write("\x89PNG\r\n\x1a\n....") > 0);
    ASSERT_TRUE(mvi.open(QIODevice::WriteOnly) && mvi.write(QByteArray("\x00\x00\x01\xB3", 4) + QByteArray(500, 'm')));
    png.close(), mvi.close();
    const std::string bild = "/mnt/usb/kxpro/beta/root/platform/kernel/bild";
    EXPECT_FALSE(m.images.setLogo(beta, png.fileName()));
    EXPECT_EQ(m.lastMessage(), m.locale.GetStr(230));
    EXPECT_EQ(box.sh("ls " + bild + " 2>/dev/null || true"), "");
    EXPECT_TRUE(m.images.setLogo(beta, mvi.fileName()));
    EXPECT_EQ(box.sh("wc -c < " + bild), "504\n");

    // Renaming: a taken name is refused; the default follows its image.
    EXPECT_FALSE(m.images.rename(beta, "alpha"));
    EXPECT_EQ(m.lastMessage(), m.locale.GetStr(121));
    m.images.makeDefault(m.page.indexOf("hddimage"));
    ASSERT_TRUE(m.images.rename(m.page.indexOf("hddimage"), "disk-image"));
    EXPECT_EQ(m.page.LB_img, QStringList({"cfimage", "alpha", "beta", "disk-image"}));
    EXPECT_EQ(configLines(box, Cfg).value(1), "disk-image");
    EXPECT_EQ(box.sh("cat /hdd/kxpro/disk-image/imagename"), "disk-image\n");
    EXPECT_EQ(m.page.DefaultImageIndex, 4);

    // Deleting any image makes the flash firmware the default.
    ASSERT_TRUE(m.images.remove(m.page.indexOf("beta")));
    EXPECT_EQ(m.page.LB_img, QStringList({"cfimage", "alpha", "disk-image"}));
    EXPECT_EQ(box.sh("ls /mnt/usb/kxpro"), "alpha\n");
    EXPECT_EQ(configLines(box, Cfg).value(1), "FlashImage");
    scope.close();

    // Removed, the menu is gone and the next start is the flash firmware's.
    ASSERT_TRUE(m.scan.SB_rimuoviKxProClick()) << m.lastMessage().toStdString();
    EXPECT_EQ(m.lastMessage(), m.locale.GetStr(104));
    EXPECT_EQ(flashFile(box, "/var/etc/init").find("kxpro"), std::string::npos);
    EXPECT_EQ(box.sh("ls /var/tuxbox/plugins"), "");
    const int boots = box.boots();
    box.run({"restart"});
    box.waitRestarted(boots);
    EXPECT_EQ(runningImage(box), "");
    EXPECT_EQ(box.sh("ls /tmp"), "") << "every scan and operation tidies up";
}

// The hook goes into whatever start-up file the flash has, once, and its
// removal blanks every line naming the menu.
TEST(Multiboot, TheHookFitsEveryStartUpFileAndLeavesAgain)
{
    SimBox box(SimBoxOptions{.model = "dm500"});
    const std::string hook = Hook.toStdString();
    struct Case
    {
        const char* what;
        const char* before; // nullptr: no file
        std::string after;
    } cases[] = {
        {"no file", nullptr, hook + "\n"},
        {"a script", "#!/bin/sh\necho a\n", "#!/bin/sh\n" + hook + "\necho a\n"},
        {"plain lines", "echo a\necho b\n", hook + "\necho a\necho b\n"},
        {"hooked already", "#!/bin/sh\n/var/tuxbox/plugins/kxpro || /tmp/kxp\n", "#!/bin/sh\n" + hook + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        box.sh("rm -f /var/etc/init /var/tuxbox/plugins/kxpro*");
        if (c.before)
            box.sh(std::string("printf '%s' '") + c.before + "' > /var/etc/init");
        Multiboot m(box.addr(), "");
        ASSERT_TRUE(m.rescan()) << m.lastMessage().toStdString();
        EXPECT_EQ(flashFile(box, "/var/etc/init"), c.after);
        // A file written is executable; one that had the hook is left as it was.
        if (c.after != (c.before ? c.before : ""))
            EXPECT_EQ(box.sh("stat -c %a /var/etc/init"), "755\n");
    }

    // Declined: nothing is installed, nothing is scanned or written.
    box.sh("rm -f /var/tuxbox/plugins/kxpro*");
    Multiboot declined(box.addr(), "");
    declined.ui.answers = {Ui::No};
    EXPECT_FALSE(declined.rescan());
    EXPECT_EQ(declined.lastMessage(), declined.locale.GetStr(77) + '\n' + declined.locale.GetStr(78));
    EXPECT_EQ(box.sh("ls /var/tuxbox/plugins"), "");
    EXPECT_TRUE(declined.page.LB_inflash.isEmpty());

    Multiboot m(box.addr(), "");
    ASSERT_TRUE(m.rescan());
    box.sh("printf 'echo kxpro was here\\necho b\\n' >> /var/etc/init");
    ASSERT_TRUE(m.scan.SB_rimuoviKxProClick()) << m.lastMessage().toStdString();
    EXPECT_EQ(flashFile(box, "/var/etc/init"), "#!/bin/sh\n\n\necho b\n");
    EXPECT_EQ(box.sh("ls /var/tuxbox/plugins"), "");
}

// On a full flash nothing half-copied is left: the box starts as before,
// and installs once there is room.
TEST(Multiboot, AFullFlashLeavesTheBoxAsItWas)
{
    SimBox box(SimBoxOptions{.model = "dm500", .args = {"--reboot-delay", "1"}});
    const std::string init = "#!/bin/sh\necho local\n";
    box.sh("printf '" + init + "' > /var/etc/init");
    box.fault("flash_full");
    Multiboot m(box.addr(), "");
    EXPECT_FALSE(m.rescan());
    EXPECT_TRUE(m.lastMessage().startsWith("ERROR while installing menu! Not installed.")) << m.lastMessage().toStdString();
    EXPECT_EQ(m.ui.messages.back().kind, Ui::Kind::Error);
    EXPECT_EQ(box.sh("ls /var/tuxbox/plugins"), "");
    EXPECT_EQ(flashFile(box, "/var/etc/init"), init);
    EXPECT_EQ(box.sh("grep -c ' /tmp/jf ' /proc/mounts || true"), "0\n");
    const int boots = box.boots();
    box.run({"restart"});
    box.waitRestarted(boots);
    EXPECT_NE(box.sh("pidof enigma || true"), "") << "the flash firmware runs";

    box.clearFault("flash_full");
    m.ui.messages.clear();
    ASSERT_TRUE(m.rescan()) << m.lastMessage().toStdString();
    EXPECT_EQ(flashFile(box, "/var/etc/init"), "#!/bin/sh\n" + Hook.toStdString() + "\necho local\n");
}

// A DM7020's hook is its /sbin/init: the firmware's is kept aside once, put
// back by the removal, and never lost.
TEST(Multiboot, TheDm7020HookKeepsTheFirmwareInit)
{
    SimBox box(SimBoxOptions{.model = "dm7020", .args = {"--reboot-delay", "1"}});
    const std::string firmwareInit = flashFile(box, "/sbin/init");
    const std::string hook = hostFile(SOURCE_DIR "/payloads/INIT7020");
    Multiboot m(box.addr(), "");
    ASSERT_TRUE(m.rescan()) << m.lastMessage().toStdString();
    EXPECT_EQ(flashFile(box, "/sbin/init"), hook);
    EXPECT_EQ(flashFile(box, "/sbin/init.orig"), firmwareInit);
    EXPECT_EQ(box.sh("stat -c %a /sbin/init"), "755\n");
    EXPECT_EQ(flashFile(box, "/usr/bin/kxpro"), hostFile(RECEIVER_HOST_DIR "/kxpro"));
    // A second installation keeps the first saved init.
    box.sh("rm /usr/bin/kxpro");
    ASSERT_TRUE(m.rescan());
    EXPECT_EQ(flashFile(box, "/sbin/init.orig"), firmwareInit);

    // It boots through the menu to the flash firmware, not into a panic.
    int boots = box.boots();
    box.run({"restart"});
    box.waitRestarted(boots);
    EXPECT_EQ(box.run({"status"}).substr(0, 7), "running");

    // Without its saved init the menu is kept and the removal says so.
    box.sh("mv /sbin/init.orig /sbin/init.kept");
    EXPECT_FALSE(m.scan.SB_rimuoviKxProClick());
    EXPECT_TRUE(m.lastMessage().contains("init.orig")) << m.lastMessage().toStdString();
    EXPECT_EQ(flashFile(box, "/sbin/init"), hook);
    EXPECT_NE(box.sh("ls /usr/bin/kxpro"), "");
    EXPECT_EQ(box.sh("grep -c ' /tmp/jf ' /proc/mounts || true"), "0\n") << "unmounted on every path";
    box.sh("mv /sbin/init.kept /sbin/init.orig");

    ASSERT_TRUE(m.scan.SB_rimuoviKxProClick()) << m.lastMessage().toStdString();
    EXPECT_EQ(flashFile(box, "/sbin/init"), firmwareInit);
    EXPECT_EQ(box.sh("ls /sbin/init.orig /usr/bin/kxpro* 2>/dev/null || true"), "");
    // Twice: nothing saved, nothing touched.
    ASSERT_TRUE(m.scan.SB_rimuoviKxProClick()) << m.lastMessage().toStdString();
    EXPECT_EQ(flashFile(box, "/sbin/init"), firmwareInit);
    boots = box.boots();
    box.run({"restart"});
    box.waitRestarted(boots);
    EXPECT_EQ(box.run({"status"}).substr(0, 7), "running");
}

// Images named by hand on an NFS share: rename and delete act on that image
// alone, and nothing in a name runs.
TEST(Multiboot, HostileImageNamesAreOnlyNames)
{
    QTemporaryDir share;
    const std::string top = share.path().toStdString();
    SimBox box(SimBoxOptions{.model = "dm500", .args = {"--nfs-share", "10.0.0.9:/export=" + top}});
    ASSERT_EQ(mkdir((top + "/kxpro").c_str(), 0755), 0) << std::strerror(errno);
    auto dirOf = [&](const QString& name) { return top + "/kxpro/" + name.toLatin1().toStdString(); };
    for (const QString& name : hostileNames() + QStringList{"keep"})
        ASSERT_EQ(mkdir(dirOf(name).c_str(), 0755), 0) << name.toStdString() << ": " << std::strerror(errno);
    std::ofstream(top + "/sentinel") << "stays";

    Multiboot m(box.addr(), "N");
    ReceiverProfile p = m.session.profile();
    p.NfsServer = "10.0.0.9";
    p.NfsExport = "export";
    m.session.setProfile(p);
    ASSERT_TRUE(m.rescan()) << m.lastMessage().toStdString();
    EXPECT_EQ(m.page.devices[MultibootPage::Nfs].lamp, MultibootPage::Lamp::Green);
    EXPECT_EQ(m.page.devices[MultibootPage::Usb].lamp, MultibootPage::Lamp::Black);
    EXPECT_EQ(m.page.LB_img.size(), hostileNames().size() + 1);

    SessionScope scope(m.session);
    ASSERT_TRUE(scope.open());
    for (int i = 0; i < hostileNames().size(); ++i) {
        const QString name = hostileNames()[i], plain = QStringLiteral("plain%1").arg(i);
        SCOPED_TRACE(name.toStdString());
        ASSERT_GE(m.page.indexOf(name), 0);
        ASSERT_TRUE(m.images.rename(m.page.indexOf(name), plain)) << m.lastMessage().toStdString();
        EXPECT_EQ(hostFile(dirOf(plain) + "/imagename"), plain.toStdString() + "\n");
        ASSERT_TRUE(m.images.rename(m.page.indexOf(plain), name)) << m.lastMessage().toStdString();
        EXPECT_EQ(hostFile(dirOf(name) + "/imagename"), name.toLatin1().toStdString() + "\n");
        EXPECT_GT(m.images.GetImageSize(m.page.indexOf(name)), 0);
        ASSERT_TRUE(m.images.remove(m.page.indexOf(name))) << m.lastMessage().toStdString();
        struct stat st;
        EXPECT_NE(stat(dirOf(name).c_str(), &st), 0);
    }
    EXPECT_EQ(m.page.LB_img, QStringList{"keep"});
    EXPECT_EQ(hostFile(top + "/sentinel"), "stays");
    EXPECT_EQ(box.sh("find / -xdev -name pwned -o -xdev -name out"), "") << "nothing in a name ran";

    // New names that are no folder names are refused before anything runs.
    for (const QString& bad : {QString(), QString("."), QString(".."), QString("a/b"), QString("a\nb"),
                               QString("abcdefghijklmnopqrstuvw")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(m.images.rename(0, bad));
        EXPECT_EQ(m.page.LB_img, QStringList{"keep"});
    }
    struct stat st;
    EXPECT_EQ(stat(dirOf("keep").c_str(), &st), 0);
}

// A mount that ignores even Ctrl-C ends with a red lamp after the watchdog
// and a short bound, and the scan goes on in a new connection.
TEST(Multiboot, AnNfsMountDeafToCtrlCEndsRed)
{
    QTemporaryDir share;
    SimBox box(SimBoxOptions{.model = "dm500",
                             .args = {"--nfs-share", "10.0.0.9:/export=" + share.path().toStdString(), "--fault",
                                      "nfs_hang_hard"}});
    Multiboot m(box.addr(), "N");
    ReceiverProfile p = m.session.profile();
    p.NfsServer = "10.0.0.9";
    p.NfsExport = "export";
    m.session.setProfile(p);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(m.rescan()) << m.lastMessage().toStdString();
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_EQ(m.page.devices[MultibootPage::Nfs].lamp, MultibootPage::Lamp::Red);
    EXPECT_EQ(m.page.devices[MultibootPage::Nfs].label, m.locale.GetStr(68));
    // The configuration was still written, with the share the boot menu is to mount.
    EXPECT_EQ(configLines(box, Cfg).mid(5, 2), QStringList({"export", "10.0.0.9"}));
}

// The command line, as a user takes a stick with one image into multiboot
// and back out.
TEST(Multiboot, CommandLineInstallsBootsAndRemovesTheMenu)
{
    SimBox box(SimBoxOptions{.model = "dm7000", .args = {"--storage", "usb=256M:disc", "--reboot-delay", "1"}});
    box.run({"image", "add", "usb", "alpha"});
    QString err, out;
    ASSERT_EQ(runCli(box, {"--yes", "multiboot", "scan"}, &err, &out), 0) << err.toStdString();
    EXPECT_TRUE(out.contains("usb found " + QString::fromStdString(dfFree(box, "/mnt/usb")).trimmed() + " KB free"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("\nusb alpha\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("\nflash FlashImage default running\n")) << out.toStdString();

    ASSERT_EQ(runCli(box, {"multiboot", "default", "alpha"}, &err, &out), 0) << err.toStdString();
    ASSERT_EQ(runCli(box, {"--yes", "restart", "--hard"}, &err), 0) << err.toStdString();
    EXPECT_EQ(waitForImage(box, "alpha"), "alpha");
    ASSERT_EQ(runCli(box, {"multiboot", "scan"}, &err, &out), 0) << err.toStdString();
    EXPECT_TRUE(out.contains("\nusb alpha default running\n")) << out.toStdString();

    // Unknown images and verbs are refused.
    EXPECT_NE(runCli(box, {"multiboot", "size", "gamma"}, &err), 0);
    EXPECT_TRUE(err.contains("gamma")) << err.toStdString();
    EXPECT_NE(runCli(box, {"multiboot", "format"}, &err), 0);
    EXPECT_TRUE(err.contains("multiboot takes")) << err.toStdString();

    // Asked and not confirmed: nothing is removed.
    EXPECT_EQ(runCli(box, {"multiboot", "remove-menu"}, &err), 1);
    EXPECT_NE(flashFile(box, "/var/etc/init").find("kxpro"), std::string::npos);
    ASSERT_EQ(runCli(box, {"--yes", "multiboot", "remove-menu"}, &err), 0) << err.toStdString();
    const int boots = box.boots();
    ASSERT_EQ(runCli(box, {"--yes", "restart", "--hard"}, &err), 0) << err.toStdString();
    box.waitRestarted(boots);
    EXPECT_EQ(runningImage(box), "");
}

} // namespace
