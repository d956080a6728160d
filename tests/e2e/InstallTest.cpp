#include "install/ImageInstall.h"
#include "multiboot/MultibootScan.h"
#include "session/SessionScope.h"
#include "support/BoxImages.h"
#include "support/CliProcess.h"
#include "support/SimBox.h"
#include "support/SimSession.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The Multiboot page's installation against a simulated box: a scan, then
// an image file made by the simulator from its own runnable userland.
struct Installing : SimSession
{
    explicit Installing(const std::string& addr, const QString& flags)
        : SimSession(addr, {"kxpro", "volfree", "cfgmerge", "kxcp", "unc", "losetup", "syskick", "fpkick"}),
          scan(session, locale, page), install(session, locale, scan, page)
    {
        ReceiverProfile p = session.profile();
        p.StorageFlags = flags;
        session.setProfile(p);
        install.DialogNomeImmagine = [this](const QString& proposal) -> std::optional<QString> {
            proposals << proposal;
            if (names.empty())
                return std::nullopt;
            const QString name = names.front();
            names.pop_front();
            return name;
        };
        install.problemWindow = [this](const QString& name, const QStringList& lines, bool retryAllowed) {
            problems.push_back({name, lines, retryAllowed});
            const ImageInstall::Choice choice = choices.empty() ? ImageInstall::Choice::Abort : choices.front();
            if (!choices.empty())
                choices.pop_front();
            return choice;
        };
        install.timerMs = 50;
    }
    bool rescan()
    {
        SessionScope scope(session);
        return scope.open() && scan.CHECK_DEVICES();
    }
    QStringList messageTexts() const
    {
        QStringList texts;
        for (const auto& m : ui.messages)
            texts << m.text;
        return texts;
    }

    struct Problem
    {
        QString name;
        QStringList lines;
        bool retryAllowed;
    };
    MultibootPage page;
    MultibootScan scan;
    ImageInstall install;
    std::deque<QString> names;
    QStringList proposals;
    std::deque<ImageInstall::Choice> choices;
    std::vector<Problem> problems;
};

QString makeImage(const SimBox& box, const QTemporaryDir& dir, const QString& file, bool squashfs)
{
    const QString path = dir.filePath(file);
    std::vector<std::string> args = {"image", "make-img", path.toStdString()};
    if (squashfs)
        args.push_back("--squashfs");
    box.run(args);
    return path;
}

// A cramfs-only image and one with a squashfs part are installed on the USB
// stick of a DM7000, become the default and boot through the menu.
TEST(Install, ImagesBecomeTheDefaultAndBootThroughTheMenu)
{
    SimBox box(SimBoxOptions{.model = "dm7000", .args = {"--storage", "usb=256M:disc"}});
    Installing m(box.addr(), "U");
    ASSERT_TRUE(m.rescan());
    QTemporaryDir dir;
    for (const auto& [name, squashfs] : {std::pair{"gamma", false}, {"delta", true}}) {
        SCOPED_TRACE(name);
        const QString file = makeImage(box, dir, QStringLiteral("%1_fw.img").arg(name), squashfs);
        const std::string tmpBefore = box.sh("ls /tmp");
        m.ui.messages.clear();
        m.ui.devices = {"/mnt/usb"};
        m.names = {QString::fromLatin1(name)};
        ASSERT_TRUE(m.install.DragDropPanel2FileDropped(file)) << m.messageTexts().join("\n").toStdString();
        EXPECT_EQ(m.proposals.last(), QStringLiteral("%1-fw.img").arg(name));
        EXPECT_EQ(m.messageTexts().last(), m.locale.GetStr(73));
        EXPECT_EQ(m.page.LB_img.contains(name), true);
        EXPECT_EQ(m.page.DefaultImageIndex, m.page.indexOf(name) + 1);
        const std::string image = std::string("/mnt/usb/kxpro/") + name;
        EXPECT_EQ(box.sh("cat " + image + "/imagename"), std::string(name) + "\n");
        EXPECT_EQ(box.sh("ls /mnt/usb"), "kxpro\nlost+found\n") << "the work files are gone";
        EXPECT_EQ(box.sh("ls /tmp"), tmpBefore);
        EXPECT_EQ(box.sh("grep -c 'mount -t jffs2' " + image + "/etc/init.d/rcS || true"), "0\n");
        box.run({"restart"});
        EXPECT_EQ(waitForImage(box, name), name);
        ASSERT_TRUE(m.rescan());
        EXPECT_EQ(m.page.RunningImageIndex, m.page.indexOf(name) + 1);
    }
}

// A stick too small for the image: the upload fails, the user is told, and
// nothing of the installation stays on the receiver.
TEST(Install, AFullStickEndsWithAMessageAndLeavesNothing)
{
    SimBox box(SimBoxOptions{.model = "dm7000", .args = {"--storage", "usb=32M:disc"}});
    Installing m(box.addr(), "U");
    ASSERT_TRUE(m.rescan());
    QTemporaryDir dir;
    const QString file = makeImage(box, dir, "big.img", false);
    {
        // Past the stick's free space; what follows the cramfs does not matter to it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const qint64 start = f.size();
        ASSERT_TRUE(f.resize(40 << 20));
        f.seek(start);
        QByteArray noise(1 << 20, '\0');
        for (qsizetype i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 2654435761u) >> 24);
        while (f.pos() < f.size())
            f.write(noise.left(f.size() - f.pos()));
    }
    m.ui.devices = {"/mnt/usb"};
    m.names = {"big"};
    EXPECT_FALSE(m.install.DragDropPanel2FileDropped(file));
    ASSERT_FALSE(m.ui.messages.empty());
    EXPECT_TRUE(m.ui.messages.back().text.startsWith("can't install the image big: ")) << m.messageTexts().join("\n").toStdString();
    EXPECT_EQ(m.ui.messages.back().kind, Ui::Kind::Error);
    EXPECT_EQ(box.sh("ls -A /mnt/usb /mnt/usb/kxpro"), "/mnt/usb:\nkxpro\nlost+found\n\n/mnt/usb/kxpro:\n");
    EXPECT_EQ(box.sh("ls /tmp | grep -v '^rc' || true"), "");
}

// A connection that drops while the receiver unpacks ends the installation
// with a message instead of a wait for ever.
TEST(Install, ADroppedConnectionWhileUnpackingEndsWithAMessage)
{
    SimBox box(SimBoxOptions{.model = "dm7000", .args = {"--storage", "usb=64M:disc"}});
    Installing m(box.addr(), "U");
    ASSERT_TRUE(m.rescan());
    QTemporaryDir dir;
    const QString file = makeImage(box, dir, "cut.img", false);
    box.fault("telnet_drop_on=--- CPY");
    m.ui.devices = {"/mnt/usb"};
    m.names = {"cut"};
    EXPECT_FALSE(m.install.DragDropPanel2FileDropped(file));
    EXPECT_TRUE(m.messageTexts().join("\n").contains("connection")) << m.messageTexts().join("\n").toStdString();
}

// A DM7020 needs the squashfs module, built elsewhere: without it nothing is
// sent. Its image holds a file that reads back as zeros (the simulator's
// stand-in kernel module): the problem window comes, Retry installs again
// once, Abort removes the image; Ignore keeps it, and it boots.
TEST(Install, Dm7020SquashfsImageNeedsTheModuleAndReportsZeroFiles)
{
    SimBox box(SimBoxOptions{.model = "dm7020", .args = {"--storage", "hdd=256M:part1", "--reboot-delay", "1"}});
    Installing m(box.addr(), "H");
    ASSERT_TRUE(m.rescan()) << m.messageTexts().join("\n").toStdString();
    QTemporaryDir dir;
    const QString file = makeImage(box, dir, "epsilon.img", true);
    m.ui.messages.clear();
    m.ui.devices = {"/hdd"};
    m.names = {"epsilon"};
    EXPECT_FALSE(m.install.DragDropPanel2FileDropped(file));
    EXPECT_TRUE(m.messageTexts().join("\n").contains("SQUASHFSLKO")) << m.messageTexts().join("\n").toStdString();
    EXPECT_EQ(box.sh("ls -A /hdd"), "lost+found\n") << "nothing was sent";
    EXPECT_EQ(box.sh("ls /tmp | grep -v '^rc' || true"), "");

    // The simulator's kernel takes a module file by its name.
    QFile module(m.payloads.folder() + "/SQUASHFSLKO");
    ASSERT_TRUE(module.open(QIODevice::WriteOnly) && module.write("squashfs module stand-in") > 0);
    module.close();
    m.ui.messages.clear();
    m.ui.devices = {"/hdd"};
    m.names = {"epsilon"};
    m.choices = {ImageInstall::Choice::Retry, ImageInstall::Choice::Abort};
    const int boots = box.boots();
    EXPECT_FALSE(m.install.DragDropPanel2FileDropped(file));
    ASSERT_EQ(m.problems.size(), 2u);
    EXPECT_TRUE(m.problems[0].retryAllowed);
    EXPECT_FALSE(m.problems[1].retryAllowed) << "Retry is offered once";
    EXPECT_EQ(m.problems[1].name, "epsilon");
    EXPECT_TRUE(m.problems[1].lines.contains("*** kxpro/epsilon/lib/modules/2.6.9/extra/head.ko"))
        << m.problems[1].lines.join("\n").toStdString();
    EXPECT_TRUE(m.messageTexts().contains(m.locale.GetStr(263) + '\n' + m.locale.GetStr(264)))
        << m.messageTexts().join("\n").toStdString();
    // The retry stopped enigma: the receiver restarts at the end.
    box.waitRestarted(boots);
    EXPECT_EQ(box.sh("ls -A /hdd/kxpro"), "") << "Abort removed the image";

    m.problems.clear();
    m.ui.messages.clear();
    ASSERT_TRUE(m.rescan());
    m.ui.devices = {"/hdd"};
    m.names = {"epsilon"};
    m.choices = {ImageInstall::Choice::Ignore};
    ASSERT_TRUE(m.install.DragDropPanel2FileDropped(file)) << m.messageTexts().join("\n").toStdString();
    EXPECT_EQ(m.problems.size(), 1u);
    EXPECT_EQ(box.sh("readlink /hdd/kxpro/epsilon/sbin/halt"), "reboot\n");
    EXPECT_EQ(flashFile(box, "/hdd/kxpro/epsilon/sbin/reboot"), hostFile(RECEIVER_HOST_DIR "/syskick"));
    EXPECT_EQ(box.sh("lsmod | grep -c squashfs || true"), "0\n") << "the module was unloaded";
    box.run({"restart"});
    EXPECT_EQ(waitForImage(box, "epsilon"), "epsilon");
}

// The command line: scan, install, then the new image boots as the default.
TEST(Install, CommandLineInstallsAnImageThatBoots)
{
    SimBox box(SimBoxOptions{.model = "dm7000", .args = {"--storage", "usb=256M:disc", "--reboot-delay", "1"}});
    QTemporaryDir dir;
    const QString file = makeImage(box, dir, "g.img", true);
    QString err, out;
    ASSERT_EQ(runCli(box, {"--yes", "multiboot", "scan"}, &err, &out), 0) << err.toStdString();
    ASSERT_EQ(runCli(box, {"--yes", "install", file, "--device", "usb", "--name", "gamma"}, &err, &out), 0)
        << err.toStdString();
    ASSERT_EQ(runCli(box, {"multiboot", "scan"}, &err, &out), 0) << err.toStdString();
    EXPECT_TRUE(out.contains("\nusb gamma default\n")) << out.toStdString();
    // A taken name, another device, a bad option: refused.
    EXPECT_EQ(runCli(box, {"--yes", "install", file, "--device", "usb", "--name", "GAMMA"}, &err, &out), 1);
    EXPECT_EQ(runCli(box, {"--yes", "install", file, "--device", "hdd", "--name", "other"}, &err, &out), 1);
    EXPECT_TRUE(err.contains("no such storage")) << err.toStdString();
    EXPECT_NE(runCli(box, {"--yes", "install", file, "--device", "floppy", "--name", "x"}, &err), 0);
    EXPECT_TRUE(err.contains("install takes")) << err.toStdString();
    ASSERT_EQ(runCli(box, {"--yes", "restart", "--hard"}, &err), 0) << err.toStdString();
    EXPECT_EQ(waitForImage(box, "gamma"), "gamma");
}

// Images the receiver can't unpack or finish: a damaged cramfs (the
// unpacker fails, the script says so instead of "--- DONE") and an image
// without its start script. Each ends with a message and leaves nothing.
TEST(Install, ImagesThatCannotBeUnpackedOrFinishedLeaveNothing)
{
    SimBox box(SimBoxOptions{.model = "dm7000", .args = {"--storage", "usb=64M:disc"}});
    Installing m(box.addr(), "U");
    ASSERT_TRUE(m.rescan());
    QTemporaryDir dir;
    const QString damaged = makeImage(box, dir, "damaged.img", false);
    {
        // The superblock stays, the data after it does not.
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(8192);
        f.write(QByteArray(64 << 10, '\x5a'));
    }
    // A cramfs without /etc/init.d/rcS.
    const QString tree = dir.filePath("norcs");
    QDir().mkpath(tree + "/var_init/etc");
    QDir().mkpath(tree + "/bin");
    QFile(tree + "/bin/hello").open(QIODevice::WriteOnly);
    const QString norcs = dir.filePath("norcs.img");
    ASSERT_EQ(QProcess::execute("mkfs.cramfs", {"-N", "big", tree, norcs}), 0);

    struct Case
    {
        QString file;
        QString message;
    } cases[] = {
        {damaged, m.locale.GetStr(122)},
        {norcs, "can't install the image broken: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        m.ui.messages.clear();
        m.ui.devices = {"/mnt/usb"};
        m.names = {"broken"};
        EXPECT_FALSE(m.install.DragDropPanel2FileDropped(c.file));
        ASSERT_FALSE(m.ui.messages.empty());
        EXPECT_TRUE(m.ui.messages.back().text.startsWith(c.message)) << m.messageTexts().join("\n").toStdString();
        EXPECT_EQ(box.sh("ls -A /mnt/usb /mnt/usb/kxpro"), "/mnt/usb:\nkxpro\nlost+found\n\n/mnt/usb/kxpro:\n");
        EXPECT_EQ(box.sh("ls /tmp | grep -v '^rc' || true"), "");
    }
}

} // namespace
