/*
 * Tests carrying the running firmware's settings into a second image, through VuzovOroz's staging
 * and ImagePatching's changes to the image's start scripts, on a simulated receiver. A multiboot
 * scan first fills the page's image list. Patching and staging then write into the image folder on
 * the mounted storage, and makeDefault plus a restart boot that image through the boot menu. Files
 * are read back from the box, or from the host folder behind an NFS share. The last test runs
 * every patch over folder names that a shell would split or run.
 */
#include "install/ImagePatching.h"
#include "install/VuzovOroz.h"
#include "multiboot/ImageOperations.h"
#include "multiboot/MultibootScan.h"
#include "session/SessionScope.h"
#include "support/BoxImages.h"
#include "support/SimBox.h"
#include "support/SimSession.h"

#include "support/HostileNames.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// The image folder on the stick; imageFile reads a path inside it through the box.
const std::string Image = "/mnt/usb/kxpro/gamma";

std::string imageFile(const SimBox& box, const std::string& path)
{
    return flashFile(box, Image + path);
}

// The running firmware's settings, staged into an image that was made by
// hand, reach it at its first start through the boot menu, and only then.
TEST(VuzovOroz, SettingsReachTheNewImageAtItsFirstStartOnly)
{
    SimBox box(SimBoxOptions{.model = "dm7000", .args = {"--storage", "usb=64M:disc"}});
    box.run({"image", "add", "usb", "gamma"});
    // A plugin folder in the running firmware, staged below as an item to copy.
    box.sh("mkdir -p /var/tuxbox/plugins/extra && echo plug > /var/tuxbox/plugins/extra/p.so");

    SimSession sim(box.addr(), {"kxpro", "volfree", "cfgmerge"});
    ReceiverProfile profile = sim.session.profile();
    profile.StorageFlags = QStringLiteral("U");
    sim.session.setProfile(profile);
    MultibootPage page;
    MultibootScan scan(sim.session, sim.locale, page);
    ImageOperations images(sim.session, sim.locale, scan, page);
    {
        SessionScope scope(sim.session);
        ASSERT_TRUE(scope.open());
        ASSERT_TRUE(scan.CHECK_DEVICES());
        // The scan's own messages are cleared, so the single message checked later comes from the
        // staging alone.
        sim.ui.messages.clear();
        // The new image's own configuration (the scan left the stick mounted); the
        // running firmware's is the simulator's.
        box.sh("printf 'i:/elitedvb/audio/volume=00000001\\ns:/image/own=kept\\nu:/elitedvb/network/ip=0a000001\\n' > " +
               Image + "/var/tuxbox/config/enigma/config");

        VuzovOroz vuzovOroz(sim.session, sim.locale);
        ImagePatching patching(sim.session);
        const QString dir = QString::fromStdString(Image);
        ASSERT_TRUE(vuzovOroz.precheck());
        patching.rewriteRcs(dir, Installer::Img, QStringLiteral("/mnt/usb"), true);
        EXPECT_FALSE(patching.isOeImage(dir));
        // Only the first item ends up in SC_/to_c and SC_go; /mnt/usb is left out with the one
        // message checked below.
        vuzovOroz.stage(dir, Installer::Img, false,
                        {{"/var/tuxbox/plugins/extra/", true}, {"/var/etc", false}, {"/mnt/usb", true}});
        // The new image is made the boot menu's default by its index in the scanned list.
        images.makeDefault(page.indexOf(QStringLiteral("gamma")));
    }
    // The storage itself is no item to copy into the image: left out, and said so.
    ASSERT_EQ(sim.ui.messages.size(), 1u);
    EXPECT_TRUE(sim.ui.messages[0].text.contains("/mnt/usb: ")) << sim.ui.messages[0].text.toStdString();
    EXPECT_EQ(imageFile(box, "/bin/SC_go"),
              "cp -a /bin/SC_/to_c/extra /var/tuxbox/plugins/\n[ -f /bin/SC_cfgmerge ] && /bin/SC_cfgmerge\n");
    // grep -B1 prints the line above the init call, so SC_go's call must sit directly above it.
    EXPECT_EQ(box.sh("grep -B1 /var/etc/init " + Image + "/etc/init.d/rcS | head -2"),
              "[ -f /bin/SC_go ] && /bin/SC_go\n[ -x /var/etc/init ] && /var/etc/init\n");
    EXPECT_EQ(box.sh("ls " + Image + "/bin/SC_/to_c"), "extra\n");

    // The first start merges: the listed keys from the old firmware, the rest the image's own.
    const std::string oldServices = flashFile(box, "/var/tuxbox/config/enigma/services");
    const std::string oldSatellites = flashFile(box, "/var/etc/satellites.xml");
    ASSERT_FALSE(oldServices.empty());
    box.run({"restart"});
    ASSERT_EQ(waitForImage(box, "gamma"), "gamma");
    // Traced from the image's three lines: own=kept stays first, the network line is gone, and
    // volume becomes 00000020 from the running firmware instead of the image's 00000001.
    const std::string merged = "s:/image/own=kept\ni:/elitedvb/audio/volume=00000020\n";
    EXPECT_EQ(imageFile(box, "/var/tuxbox/config/enigma/config"), merged);
    EXPECT_EQ(imageFile(box, "/var/tuxbox/config/enigma/services"), oldServices);
    EXPECT_EQ(imageFile(box, "/var/etc/satellites.xml"), oldSatellites);
    EXPECT_EQ(imageFile(box, "/var/tuxbox/plugins/extra/p.so"), "plug\n");
    // No SC_ file stays in /bin after the first start.
    EXPECT_EQ(box.sh("ls " + Image + "/bin | grep SC_ || true"), "") << "the carry-over runs once";

    // A second start changes nothing.
    box.sh("echo 'i:/elitedvb/audio/volume=00000033' >> " + Image + "/var/tuxbox/config/enigma/config");
    // The boot count is read before restarting, so waitRestarted can tell the new boot from the
    // old.
    const int boots = box.boots();
    box.run({"restart"});
    box.waitRestarted(boots);
    ASSERT_EQ(waitForImage(box, "gamma"), "gamma");
    // The line added after the first start survives the second, so no second merge ran.
    EXPECT_EQ(imageFile(box, "/var/tuxbox/config/enigma/config"), merged + "i:/elitedvb/audio/volume=00000033\n");
}

// Without the running firmware's configuration the installation goes on
// without the carry-over, and the user is told.
TEST(VuzovOroz, NoConfigurationTurnsTheCarryOverOff)
{
    SimBox box(SimBoxOptions{.model = "dm500"});
    // Without the running firmware's config, precheck must fail with one warning of three locale
    // strings, each followed by a newline.
    box.sh("rm /var/tuxbox/config/enigma/config");
    SimSession sim(box.addr(), {});
    SessionScope scope(sim.session);
    ASSERT_TRUE(scope.open());
    VuzovOroz vuzovOroz(sim.session, sim.locale);
    EXPECT_FALSE(vuzovOroz.precheck());
    ASSERT_EQ(sim.ui.messages.size(), 1u);
    EXPECT_EQ(sim.ui.messages[0].text, sim.locale.GetStr(235) + '\n' + sim.locale.GetStr(236) + '\n' +
                                           sim.locale.GetStr(237) + '\n');
    EXPECT_EQ(sim.ui.messages[0].kind, Ui::Kind::Warning);
}

// Every patch and the staging on image folders whose names a shell would
// read as more than a word: each name stays one word, and nothing in it runs.
TEST(ImagePatching, HostileImageNamesStayNames)
{
    namespace fs = std::filesystem;
    // The image folders live in a host temporary folder shared with the box over NFS, so results
    // are read on the host.
    QTemporaryDir share;
    const std::string top = share.path().toStdString();
    // The receiver's names are 8-bit text: the folders hold the bytes it sends.
    const auto hostDir = [&](const QString& name) { return top + "/kxpro/" + name.toLatin1().toStdString(); };
    const auto write = [](const std::string& path, const std::string& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    };
    // The jffs2 mount line is the one the patch replaces with a ':' line, as the rcS check below
    // expects.
    const std::string rcs = "#!/bin/sh\nmount -t jffs2 /dev/mtdblock/1 /var\n[ -x /var/etc/init ] && /var/etc/init\n";
    const std::string fstab = "/dev/mtdblock/2 / cramfs ro 0 0\nproc /proc proc defaults 0 0\n";
    for (const QString& name : hostileNames()) {
        const std::string dir = hostDir(name);
        write(dir + "/etc/init.d/rcS", rcs);
        write(dir + "/etc/fstab", fstab);
        write(dir + "/sbin/reboot", "old");
        for (const char* sub : {"/etc/rcS.d", "/etc/network", "/bin"})
            fs::create_directories(dir + sub);
    }
    SimBox box(SimBoxOptions{.model = "dm500", .args = {"--nfs-share", "10.0.0.9:/export=" + top}});
    // An Advanced item with a name of its own kind.
    box.sh("mkdir -p '/var/tuxbox/plugins/$(touch pwned)' && echo x > '/var/tuxbox/plugins/$(touch pwned)/f'");

    SimSession sim(box.addr(), {"kxpro", "volfree", "cfgmerge", "syskick"});
    ReceiverProfile profile = sim.session.profile();
    profile.StorageFlags = QStringLiteral("N");
    profile.NfsServer = QStringLiteral("10.0.0.9");
    profile.NfsExport = QStringLiteral("export");
    sim.session.setProfile(profile);
    MultibootPage page;
    MultibootScan scan(sim.session, sim.locale, page);
    SessionScope scope(sim.session);
    ASSERT_TRUE(scope.open());
    ASSERT_TRUE(scan.CHECK_DEVICES());
    // One image per name must be listed, so the scan neither split nor lost any name.
    ASSERT_EQ(page.LB_img.size(), hostileNames().size());
    sim.ui.messages.clear();
    ImagePatching patching(sim.session);
    VuzovOroz vuzovOroz(sim.session, sim.locale);
    const QList<AdvancedCopyItem> items = {{"/var/tuxbox/plugins/$(touch pwned)", true}};
    for (const QString& name : hostileNames()) {
        SCOPED_TRACE(name.toStdString());
        const QString dir = "/mnt/nfs/kxpro/" + name;
        patching.FSTAB_Patch(dir);
        patching.HDD_Patch_OE(dir);
        patching.rewriteRcs(dir, Installer::Img, "/mnt/nfs", true);
        patching.writeImageName(dir, name);
        patching.installGo(dir);
        patching.replaceReboot(dir);
        vuzovOroz.stage(dir, Installer::Img, false, items);

        const std::string host = hostDir(name);
        const auto file = [&](const std::string& path) { return hostFile(host + path); };
        // rfind at position 0 tests a prefix: fstab must now open with the proc line followed by a
        // /dev/ide/ line, while fstab.orig keeps the old file.
        EXPECT_EQ(file("/etc/fstab").rfind("proc /proc proc defaults 0 0\n/dev/ide/", 0), 0u);
        EXPECT_EQ(file("/etc/fstab.orig"), fstab);
        EXPECT_EQ(file("/etc/init.d/KX_mounthdd.sh"), "mount -t ext3 /dev/ide/host0/bus0/target0/lun0/part1 /mnt/hdd\n");
        EXPECT_EQ(fs::read_symlink(host + "/etc/rcS.d/S35mounthdd.sh"), "../init.d/KX_mounthdd.sh");
        EXPECT_EQ(file("/etc/init.d/rcS"), "#!/bin/sh\n: Line removed by Brindlewick PRO\n"
                                           "[ -f /bin/SC_go ] && /bin/SC_go\n[ -x /var/etc/init ] && /var/etc/init\n");
        // The rewritten rcS must still be executable by its owner.
        EXPECT_NE(fs::status(host + "/etc/init.d/rcS").permissions() & fs::perms::owner_exec, fs::perms::none);
        EXPECT_EQ(file("/imagename"), name.toLatin1().toStdString() + "\n");
        EXPECT_EQ(file("/go"), hostFile(SOURCE_DIR "/payloads/GO"));
        EXPECT_EQ(file("/sbin/reboot"), hostFile(RECEIVER_HOST_DIR "/syskick"));
        EXPECT_EQ(fs::read_symlink(host + "/sbin/halt"), "reboot");
        // The item's name is single-quoted in SC_go, so the shell reads it as one word and runs
        // nothing in it.
        EXPECT_EQ(file("/bin/SC_go"), "cp -a /bin/SC_/to_c/'$(touch pwned)' /var/tuxbox/plugins/\n"
                                      "[ -f /bin/SC_cfgmerge ] && /bin/SC_cfgmerge\n");
        EXPECT_EQ(file("/bin/SC_/to_c/$(touch pwned)/f"), "x\n");
        EXPECT_EQ(file("/bin/SC_/services"), flashFile(box, "/var/tuxbox/config/enigma/services"));
        // The running config isn't staged as SC_/config; it is copied to SC_old instead.
        EXPECT_FALSE(fs::exists(host + "/bin/SC_/config"));
        EXPECT_EQ(file("/bin/SC_old"), flashFile(box, "/var/tuxbox/config/enigma/config"));
    }
    EXPECT_TRUE(sim.ui.messages.empty()) << sim.ui.messages[0].text.toStdString();
    // -xdev keeps find on each starting filesystem; no file named pwned or out may exist there.
    EXPECT_EQ(box.sh("find / -xdev -name pwned -o -xdev -name out"), "") << "nothing in a name ran";
    std::vector<std::string> atTop;
    for (const auto& entry : fs::directory_iterator(top))
        atTop.push_back(entry.path().filename());
    // Only kxpro sits at the share's top, so no name led a write outside its folder.
    EXPECT_EQ(atTop, std::vector<std::string>{"kxpro"});
}

} // namespace
