/*
 * Drives the storage format buttons, the command line's storage verb and the boot menu's
 * configuration against a simulated receiver, then checks the results in the box's own shell
 * output (df, mount, /proc/partitions, /proc/mounts). Each test starts a SimBox with a model and
 * storage options and opens a session on its address. The Storage and Menu fixtures bundle that
 * session with the object under test. The helpers parse df and reach the flash's data partition by
 * mounting it on /tmp/jf around each shell script, so no check leaves a mount behind.
 */
#include "cli/Cli.h"
#include "multiboot/BootMenuConfig.h"
#include "multiboot/StorageMaintenance.h"
#include "session/SessionScope.h"
#include "support/SimBox.h"
#include "support/SimSession.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <fstream>
#include <sstream>

namespace {

// Device folders of the stick and of the card position; a formatted device is the folder plus its
// layout word, as in Usb + "part1".
const std::string Usb = "/dev/scsi/host0/bus0/target0/lun0/";
const std::string Cf = "/dev/ide/host0/bus0/target0/lun0/";

// The storage buttons against a simulated box.
struct Storage : SimSession
{
    // The base class is built first, so maintenance can take the fixture's session and locale;
    // "volfree" is among the tools the simulated session is given.
    explicit Storage(const std::string& addr) : SimSession(addr, {"volfree"}), maintenance(session, locale) {}

    // Formats with the given layout; the messages it left.
    bool format(bool usb, StorageMaintenance::Layout layout)
    {
        // Replaces the layout question so no dialog is shown: the given layout is returned for any
        // prompt, and the capture by value keeps it valid after this call returns.
        maintenance.chooseLayout = [layout](const QString&) { return layout; };
        return usb ? maintenance.FormatUsbStickClick() : maintenance.FormatCFClick();
    }
    // Empty when nothing was shown, so checks on a fresh fixture never index an empty list.
    QString lastMessage() const { return ui.messages.empty() ? QString() : ui.messages.back().text; }

    StorageMaintenance maintenance;
};

// df's line of the mount point, split into its fields.
std::vector<std::string> dfLine(const SimBox& box, const std::string& mountPoint)
{
    // Each df line is split on whitespace; only a line of exactly six fields whose sixth is the
    // mount point counts, so the header and other mounts are skipped.
    std::istringstream lines(box.sh("df"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string w; words >> w;)
            fields.push_back(w);
        if (fields.size() == 6 && fields[5] == mountPoint)
            return fields;
    }
    // Empty when the mount point isn't listed; callers assert six fields before indexing.
    return {};
}

TEST(Storage, FormatsTheStickInBothLayoutsAndTheCard)
{
    // The stick is formatted twice in a row, so the second layout also covers a stick that already
    // carries the first.
    SimBox box(SimBoxOptions{.model = "dm7000", .args = {"--storage", "usb=64M,cf=48M"}});
    Storage s(box.addr());
    for (auto layout : {StorageMaintenance::Layout::Part1, StorageMaintenance::Layout::Disc}) {
        const std::string word = StorageMaintenance::layoutWord(layout).toStdString();
        SCOPED_TRACE(word);
        ASSERT_TRUE(s.format(true, layout)) << s.lastMessage().toStdString();
        const auto fields = dfLine(box, "/mnt/usb");
        ASSERT_EQ(fields.size(), 6u) << box.sh("df");
        EXPECT_EQ(fields[0], Usb + word);
        // The free space the code reports must equal df's fourth field, the available kilobytes,
        // as text.
        EXPECT_EQ(s.maintenance.UsbFreeKb.toStdString(), fields[3]);
        // A lower bound on the available kilobytes of the 64M stick after formatting.
        EXPECT_GT(std::stol(fields[3]), 40000);
        EXPECT_NE(box.sh("mount").find(Usb + word + " on /mnt/usb type ext3"), std::string::npos);
        // The success message names the layout word in parentheses, for example "(disc)".
        EXPECT_TRUE(s.lastMessage().contains("(" + QString::fromStdString(word) + ")")) << s.lastMessage().toStdString();
        EXPECT_EQ(s.ui.messages.back().kind, Ui::Kind::Information);
    }
    ASSERT_TRUE(s.format(false, StorageMaintenance::Layout::Disc)) << s.lastMessage().toStdString();
    const auto fields = dfLine(box, "/mnt/cf");
    ASSERT_EQ(fields.size(), 6u) << box.sh("df");
    EXPECT_EQ(fields[0], Cf + "disc");
    EXPECT_EQ(s.maintenance.CfFreeKb.toStdString(), fields[3]);
}

TEST(Storage, ABusyStickIsNotErased)
{
    // The stick already holds a disc layout with a marker file and is mounted; the simulator then
    // reports it busy, so a part1 format must fail and leave the data alone.
    SimBox box(SimBoxOptions{.model = "dm7000", .args = {"--storage", "usb=64M:disc"}});
    Storage s(box.addr());
    box.sh("mount " + Usb + "disc /mnt/usb && echo mine > /mnt/usb/marker");
    box.fault("storage_busy=usb");
    EXPECT_FALSE(s.format(true, StorageMaintenance::Layout::Part1));
    QStringList texts;
    // The expected error is four locale strings joined by newlines, in this order.
    for (int n : {144, 145, 146, 147})
        texts << s.locale.GetStr(n);
    EXPECT_EQ(s.lastMessage(), texts.join('\n'));
    EXPECT_EQ(s.ui.messages.back().kind, Ui::Kind::Error);
    EXPECT_EQ(box.sh("cat /mnt/usb/marker"), "mine\n");
    // grep -c prints 0 but exits non-zero when nothing matches; "|| true" keeps the script's
    // status zero so only the count is compared.
    EXPECT_EQ(box.sh("grep -c part1 /proc/partitions || true"), "0\n") << "no partition table was written";
}

// A hard disk in the CompactFlash position is never formatted, whether it
// mounts or not.
TEST(Storage, ABigDiskInTheCardPositionIsNeverFormatted)
{
    // One 20G card carries a mountable disc filesystem, the other nothing; the card must be
    // refused in both.
    struct Case
    {
        const char* storage;
        bool formatted;
    };
    // Each case gets a fresh box, so one case's mounts and files can't reach the other.
    for (const Case& c : {Case{"cf=20G:disc", true}, Case{"cf=20G", false}}) {
        SCOPED_TRACE(c.storage);
        SimBox box(SimBoxOptions{.model = "dm7000", .args = {"--storage", c.storage}});
        Storage s(box.addr());
        if (c.formatted) {
            box.sh("mount " + Cf + "disc /mnt/cf && echo mine > /mnt/cf/marker && umount /mnt/cf");
            {
                SessionScope scope(s.session);
                ASSERT_TRUE(scope.open());
                // MOUNT_CF needs an open session; for a disk this size it answers "PANIC".
                EXPECT_EQ(s.maintenance.MOUNT_CF(), "PANIC");
            }
            // Clears any mount that is left; errors are discarded and "; true" keeps the status
            // zero.
            box.sh("umount /mnt/cf 2>/dev/null; true");
        } else {
            // Seven known bytes at the start of the unmountable disk; reading back bs=7 count=1 at
            // the end shows nothing was written over them.
            box.sh("printf 'keep me' | dd of=" + Cf + "disc conv=notrunc 2>/dev/null; sync");
        }
        EXPECT_FALSE(s.format(false, StorageMaintenance::Layout::Disc));
        // Either way the refusal's message starts with locale string 285.
        EXPECT_TRUE(s.lastMessage().startsWith(s.locale.GetStr(285))) << s.lastMessage().toStdString();
        if (c.formatted)
            // The refusal leaves the disk mounted where MOUNT_CF put it.
            EXPECT_EQ(box.sh("umount /mnt/cf && mount " + Cf + "disc /mnt/cf && cat /mnt/cf/marker; umount /mnt/cf"),
                      "mine\n");
        else
            EXPECT_EQ(box.sh("dd if=" + Cf + "disc bs=7 count=1 2>/dev/null"), "keep me");
        EXPECT_EQ(box.sh("grep -c part1 /proc/partitions || true"), "0\n");
    }
}

// The command line's storage verb, as a user runs it.
TEST(Storage, CommandLineFormatsTheStickWithAPartitionTable)
{
    // The CLI runs in-process with its own temporary config folder; with --password-stdin it asks
    // the readStdinLine hook for the password.
    SimBox box(SimBoxOptions{.model = "dm7000", .args = {"--storage", "usb=256M,cf=128M:disc"}});
    QTemporaryDir config;
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    Cli cli(outStream, errStream);
    cli.readStdinLine = [] { return QStringLiteral("tulipcat"); };
    const int status = cli.run({"--config-dir", config.path(), "--host", QString::fromStdString(box.addr()),
                                "--password-stdin", "--yes", "storage", "format", "usb", "--layout", "part1"});
    // The streams write into the strings; flushing first makes out and err complete before they
    // are checked.
    outStream.flush();
    errStream.flush();
    ASSERT_EQ(status, 0) << err.toStdString();
    const auto fields = dfLine(box, "/mnt/usb");
    ASSERT_EQ(fields.size(), 6u) << box.sh("df");
    EXPECT_EQ(fields[0], Usb + "part1");
    // The CLI's output must include df's available kilobytes for the stick.
    EXPECT_TRUE(out.contains(QString::fromStdString(fields[3]))) << out.toStdString();
}

// ---- The boot menu's configuration over /tmp/jf ----------------------------------

const std::string MountJf = "mkdir -p /tmp/jf && mount -t jffs2 /dev/mtdblock/1 /tmp/jf";
// MountJf creates /tmp/jf and UmountJf removes it, so after a paired use neither the mount nor the
// folder remains.
const std::string UmountJf = "umount /tmp/jf && rmdir /tmp/jf";

// Files on the flash's data partition, written through its mount.
void onFlash(const SimBox& box, const std::string& script)
{
    // The script runs in the plugins folder; the ';' before "cd /" makes the unmount run even when
    // the script fails.
    box.sh(MountJf + " && mkdir -p /tmp/jf/tuxbox/plugins && cd /tmp/jf/tuxbox/plugins && " + script +
           "; cd / && " + UmountJf);
}

std::string fromFlash(const SimBox& box, const std::string& file)
{
    // The unmount follows a ';', so it runs whether or not cat finds the file.
    return box.sh(MountJf + " && cat /tmp/jf/" + file + "; " + UmountJf);
}

struct Menu : SimSession
{
    // scope is declared before config and so built first; tests still call scope.open() before
    // using config.
    explicit Menu(const std::string& addr) : SimSession(addr, {}), scope(session), config(session) {}
    SessionScope scope;
    BootMenuConfig config;
};

TEST(BootMenu, LoadKxProCfg)
{
    struct Case
    {
        const char* name;
        const char* program; // shell making kxpro in the plugins folder
        const char* cfg;     // printf format of kxpro.cfg, or nullptr for none
        bool found, bad;
        const char* defaultImage; // what cfg holds afterwards
    };
    // A kxpro of 30000 bytes isn't taken as a boot menu but one of 30001 is. A cfg with CR LF
    // endings, a version other than 2.0, or no cfg at all is bad and leaves FlashImage; a short
    // one with only version and image is accepted.
    const Case cases[] = {
        {"no boot menu", "rm -f kxpro", "2.0\\nimg1\\nx\\nyes\\nyes\\nno\\nno\\n1.2.3.4\\n", false, false, "FlashImage"},
        {"too small to be one", "dd if=/dev/zero of=kxpro bs=30000 count=1", "2.0\\nimg1\\nx\\nyes\\nyes\\nno\\nno\\n",
         false, false, "FlashImage"},
        {"good file", "dd if=/dev/zero of=kxpro bs=30001 count=1", "2.0\\nimg1\\nlast\\nyes\\nno\\n/exp\\n10.0.0.2\\n",
         true, false, "img1"},
        {"short file", "dd if=/dev/zero of=kxpro bs=30001 count=1", "2.0\\nimg2\\n", true, false, "img2"},
        {"CR LF file", "dd if=/dev/zero of=kxpro bs=30001 count=1", "2.0\\r\\nimg3\\r\\n", true, true, "FlashImage"},
        {"wrong version", "dd if=/dev/zero of=kxpro bs=30001 count=1", "1.9\\nimg4\\n", true, true, "FlashImage"},
        {"no configuration", "dd if=/dev/zero of=kxpro bs=30001 count=1", nullptr, true, true, "FlashImage"},
    };
    SimBox box(SimBoxOptions{.model = "dm7000"});
    Menu m(box.addr());
    ASSERT_TRUE(m.scope.open());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces kxpro and kxpro.cfg from scratch, so an earlier case's files don't
        // carry over; the box's printf expands the cfg's escapes.
        onFlash(box, std::string(c.program) + "; rm -f kxpro.cfg" +
                         (c.cfg ? std::string("; printf '") + c.cfg + "' > kxpro.cfg" : std::string()));
        m.config.Load_KxProCfg();
        EXPECT_EQ(m.config.KxProFound, c.found);
        EXPECT_EQ(m.config.KxProCfgBad, c.bad);
        EXPECT_EQ(m.config.cfg.DefaultImage.toStdString(), c.defaultImage);
        // After every load the flash is unmounted and /tmp/jf is gone.
        EXPECT_EQ(box.sh("grep -c ' /tmp/jf ' /proc/mounts || true; test -e /tmp/jf || echo gone"), "0\ngone\n");
    }
}

TEST(BootMenu, SaveKxProCfgWithAndWithoutNfs)
{
    SimBox box(SimBoxOptions{.model = "dm7000"});
    Menu m(box.addr());
    ASSERT_TRUE(m.scope.open());
    onFlash(box, "dd if=/dev/zero of=kxpro bs=30001 count=1");
    m.config.Load_KxProCfg();
    ASSERT_TRUE(m.config.KxProFound);
    // The box's address is expected as the saved file's last line.
    const std::string ip = box.addr();
    m.config.Save_KxProCfg("img7", BootMenuConfig::NfsShare{"/srv/images", "10.0.0.9"});
    EXPECT_EQ(fromFlash(box, "tuxbox/plugins/kxpro.cfg"),
              "2.0\nimg7\ndummy\nyes\nyes\n/srv/images\n10.0.0.9\n" + ip + "\n");
    m.config.Save_KxProCfg("", std::nullopt);
    // An empty image name and no share save FlashImage and "no" in both NFS fields.
    EXPECT_EQ(fromFlash(box, "tuxbox/plugins/kxpro.cfg"), "2.0\nFlashImage\ndummy\nyes\nyes\nno\nno\n" + ip + "\n");
    // What was saved is what loads.
    m.config.Load_KxProCfg();
    EXPECT_FALSE(m.config.KxProCfgBad);
    EXPECT_EQ(m.config.cfg.NfsPath, "no");
}

TEST(BootMenu, StackedMountsOnTmpJfNeverDeleteTheFlashsFiles)
{
    SimBox box(SimBoxOptions{.model = "dm7000"});
    Menu m(box.addr());
    ASSERT_TRUE(m.scope.open());
    const std::string before = fromFlash(box, "tuxbox/config/enigma/config");
    ASSERT_FALSE(before.empty());
    // Left over by an earlier run: two mounts, one on the other.
    box.sh(MountJf + " && mount -t jffs2 /dev/mtdblock/1 /tmp/jf");
    m.config.Load_KxProCfg();
    EXPECT_EQ(box.sh("grep -c ' /tmp/jf ' /proc/mounts || true"), "0\n");
    EXPECT_EQ(fromFlash(box, "tuxbox/config/enigma/config"), before);
}

TEST(BootMenu, ActiveImageName)
{
    SimBox box(SimBoxOptions{.model = "dm7000"});
    Menu m(box.addr());
    ASSERT_TRUE(m.scope.open());
    // Without /imagename the name is FlashImage; with it, only the file's first line is taken.
    EXPECT_EQ(m.config.GetActiveImageName(), "FlashImage");
    box.sh("printf 'Gemini 4.2\\nmore\\n' > /imagename");
    EXPECT_EQ(m.config.GetActiveImageName(), "Gemini 4.2");
}

} // namespace
