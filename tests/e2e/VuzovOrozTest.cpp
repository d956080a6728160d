#include "install/ImagePatching.h"
#include "install/VuzovOroz.h"
#include "multiboot/ImageOperations.h"
#include "multiboot/MultibootScan.h"
#include "session/SessionScope.h"
#include "support/BoxImages.h"
#include "support/SimBox.h"
#include "support/SimSession.h"

#include <gtest/gtest.h>

namespace {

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
        vuzovOroz.stage(dir, Installer::Img, false,
                        {{"/var/tuxbox/plugins/extra/", true}, {"/var/etc", false}, {"/mnt/usb", true}});
        images.makeDefault(page.indexOf(QStringLiteral("gamma")));
    }
    // The storage itself is no item to copy into the image: left out, and said so.
    ASSERT_EQ(sim.ui.messages.size(), 1u);
    EXPECT_TRUE(sim.ui.messages[0].text.contains("/mnt/usb: ")) << sim.ui.messages[0].text.toStdString();
    EXPECT_EQ(imageFile(box, "/bin/SC_go"),
              "cp -a /bin/SC_/to_c/extra /var/tuxbox/plugins/\n[ -f /bin/SC_cfgmerge ] && /bin/SC_cfgmerge\n");
    EXPECT_EQ(box.sh("grep -B1 /var/etc/init " + Image + "/etc/init.d/rcS | head -2"),
              "[ -f /bin/SC_go ] && /bin/SC_go\n[ -x /var/etc/init ] && /var/etc/init\n");
    EXPECT_EQ(box.sh("ls " + Image + "/bin/SC_/to_c"), "extra\n");

    // The first start merges: the listed keys from the old firmware, the rest the image's own.
    const std::string oldServices = flashFile(box, "/var/tuxbox/config/enigma/services");
    const std::string oldSatellites = flashFile(box, "/var/etc/satellites.xml");
    ASSERT_FALSE(oldServices.empty());
    box.run({"restart"});
    ASSERT_EQ(waitForImage(box, "gamma"), "gamma");
    const std::string merged = "s:/image/own=kept\ni:/elitedvb/audio/volume=00000020\n";
    EXPECT_EQ(imageFile(box, "/var/tuxbox/config/enigma/config"), merged);
    EXPECT_EQ(imageFile(box, "/var/tuxbox/config/enigma/services"), oldServices);
    EXPECT_EQ(imageFile(box, "/var/etc/satellites.xml"), oldSatellites);
    EXPECT_EQ(imageFile(box, "/var/tuxbox/plugins/extra/p.so"), "plug\n");
    EXPECT_EQ(box.sh("ls " + Image + "/bin | grep SC_ || true"), "") << "the carry-over runs once";

    // A second start changes nothing.
    box.sh("echo 'i:/elitedvb/audio/volume=00000033' >> " + Image + "/var/tuxbox/config/enigma/config");
    const int boots = box.boots();
    box.run({"restart"});
    box.waitRestarted(boots);
    ASSERT_EQ(waitForImage(box, "gamma"), "gamma");
    EXPECT_EQ(imageFile(box, "/var/tuxbox/config/enigma/config"), merged + "i:/elitedvb/audio/volume=00000033\n");
}

// Without the running firmware's configuration the installation goes on
// without the carry-over, and the user is told.
TEST(VuzovOroz, NoConfigurationTurnsTheCarryOverOff)
{
    SimBox box(SimBoxOptions{.model = "dm500"});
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

} // namespace
