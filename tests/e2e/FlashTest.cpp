/*
 * Drives FlashWriting, the handler for a file dropped on the Flash page, against a simulated box.
 * Each test checks the Outcome it returns along with the page model's step icons and progress, the
 * messages shown, the recent-images list and the content of partition 0. The Flashing fixture
 * builds RecentImages, FlashPageModel and FlashWriting on top of a SimSession, and its file helper
 * writes test files into the temp folder. Cases cover a full write with one injected verify error,
 * an upload cut short, a connection lost during erase, refusals decided without a receiver, and a
 * model that refuses the cramfs image.
 */
#include "flash/FlashPageModel.h"
#include "flash/FlashWriting.h"
#include "session/Locale.h"
#include "session/PayloadStore.h"
#include "session/ReceiverSession.h"
#include "session/RecentImages.h"
#include "support/ScriptedUi.h"
#include "support/SimAddress.h"
#include "support/SimBox.h"
#include "support/SimSession.h"
#include "support/TestImages.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

namespace {

// The Flash page's operation against a simulated box.
struct Flashing : SimSession
{
    explicit Flashing(const std::string& addr) : SimSession(addr, {"imgflash", "fpkick"}) {}

    // The return value is computed before f is destroyed, and destruction closes and flushes the
    // file before the caller uses the path.
    QString file(const QString& name, const QByteArray& bytes)
    {
        QFile f(temp.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }

    RecentImages recent;
    FlashPageModel page;
    // Initialized after recent and page because of declaration order, so both exist when flash
    // receives them.
    FlashWriting flash{session, locale, recent, page};
};

std::string mtd0(const SimBox& box)
{
    return box.run({"mtd", "read", "0"});
}

TEST(Flash, WritesTheImageAndTheBoxRestarts)
{
    // One bad write is injected from the start, and it later shows as exactly one verify error.
    SimBox box(SimBoxOptions{.args = {"--reboot-delay", "1", "--fault", "bad_write=1"}});
    Flashing f(box.addr());
    // 327680 bytes, two and a half times 131072, so the image does not end on a multiple of that
    // size.
    const QByteArray image = cramfsImage(131072 * 5 / 2, 1);
    const QString path = f.file("my image.img", image);
    f.flash.StandByCheckBox = false; // the TV message instead
    const int bootsBefore = box.boots();
    EXPECT_EQ(f.flash.DragDropPanel1FileDropped(path), FlashWriting::Outcome::Written)
        << f.flash.failure().toStdString();
    box.waitRestarted(bootsBefore);
    // Only the first image.size() bytes of the partition are compared.
    EXPECT_EQ(mtd0(box).substr(0, size_t(image.size())), image.toStdString());
    for (FlashPageModel::Step step : FlashPageModel::Steps)
        EXPECT_EQ(f.page.icon(step), FlashPageModel::Icon::Done) << int(step);
    EXPECT_FALSE(f.page.blinking());
    EXPECT_EQ(f.page.PBar_percento(), 100);
    // The fault made one verify error; it shows in the percent and in the closing message.
    EXPECT_EQ(f.session.interpreter().VerifyErrorCount, 1);
    // With one error the percent label reads 100% followed by the count in brackets.
    EXPECT_EQ(f.page.Lab_percento(), "100% (1)");
    ASSERT_FALSE(f.ui.messages.empty());
    EXPECT_EQ(f.ui.messages.back().kind, Ui::Kind::Information);
    EXPECT_TRUE(f.ui.messages.back().text.contains("\"my image.img\"")) << f.ui.messages.back().text.toStdString();
    EXPECT_TRUE(f.ui.messages.back().text.contains("(1 ")) << f.ui.messages.back().text.toStdString();
    EXPECT_EQ(f.recent.paths(), QStringList{path});
    // Spaces in the web request are URL-encoded as %20, as in my%20image.img below.
    EXPECT_NE(box.webLog().find("xmessage timeout=360&caption=Brindlewick%20PRO&body="), std::string::npos)
        << box.webLog();
    EXPECT_NE(box.webLog().find("my%20image.img"), std::string::npos) << box.webLog();
    EXPECT_TRUE(f.ui.panelsEnabled);
    EXPECT_FALSE(QDir(f.session.TempFolder()).exists());
}

TEST(Flash, FailedUploadTouchesNothing)
{
    SimBox box(SimBoxOptions{.args = {"--fault", "ftp_drop_after=500000"}});
    Flashing f(box.addr());
    const std::string before = mtd0(box);
    EXPECT_EQ(f.flash.DragDropPanel1FileDropped(f.file("a.img", cramfsImage(1 << 20, 2))),
              FlashWriting::Outcome::Failed);
    EXPECT_EQ(f.ui.messages.back().kind, Ui::Kind::Error);
    EXPECT_FALSE(f.page.blinking());
    EXPECT_TRUE(f.ui.panelsEnabled);
    // The failed step keeps its Running icon here, while the erase case below shows Failed.
    EXPECT_EQ(f.page.icon(FlashPageModel::Step::Send), FlashPageModel::Icon::Running) << "the step that failed";
    EXPECT_EQ(mtd0(box), before);
}

TEST(Flash, LostConnectionDuringEraseIsToldAndTheWriterFinishes)
{
    SimBox box(SimBoxOptions{.args = {"--reboot-delay", "1"}});
    Flashing f(box.addr());
    box.fault("telnet_drop_on=--- Er  50");
    const int bootsBefore = box.boots();
    const QByteArray image = cramfsImage(300000, 3);
    EXPECT_EQ(f.flash.DragDropPanel1FileDropped(f.file("b.img", image)), FlashWriting::Outcome::Failed);
    EXPECT_TRUE(f.flash.failure().contains("connection")) << f.flash.failure().toStdString();
    EXPECT_EQ(f.page.icon(FlashPageModel::Step::Erase), FlashPageModel::Icon::Failed);
    EXPECT_TRUE(f.ui.panelsEnabled);
    // The writer ignored the hang-up, wrote the image and restarted the box.
    box.clearFault("telnet_drop_on");
    box.waitRestarted(bootsBefore);
    EXPECT_EQ(mtd0(box).substr(0, size_t(image.size())), image.toStdString());
}

TEST(Flash, RefusalsTouchNoReceiver)
{
    // An address nothing answers on: any connection attempt would fail the test.
    const SimAddress nowhere;
    Flashing f(nowhere.addr());
    struct Case
    {
        QString name;
        QByteArray bytes;
        FlashWriting::Outcome outcome;
        Ui::Button answer;
    } cases[] = {
        {"text.img", "just text", FlashWriting::Outcome::Refused, Ui::Ok},
        {"x.nfi", "just text", FlashWriting::Outcome::Refused, Ui::Ok},
        {"m.kxz", "MBKv1", FlashWriting::Outcome::Refused, Ui::Ok},
        {"big.img", cramfsImage(6291457, 4), FlashWriting::Outcome::Refused, Ui::Ok},
        // Exactly 6 MiB is accepted: the confirmation comes, answered No.
        {"max.img", cramfsImage(6291456, 5), FlashWriting::Outcome::Declined, Ui::No},
    };
    // 6291457 bytes is one over 6 MiB (6291456) and is refused; only the Declined case reaches the
    // confirmation, so each case shows exactly one message.
    for (const auto& c : cases) {
        f.ui.messages.clear();
        // Each case scripts one button; the refusals are answered Ok on their error message.
        f.ui.answers = {c.answer};
        EXPECT_EQ(f.flash.DragDropPanel1FileDropped(f.file(c.name, c.bytes)), c.outcome) << c.name.toStdString();
        ASSERT_EQ(f.ui.messages.size(), 1u) << c.name.toStdString();
        EXPECT_EQ(f.ui.messages[0].kind,
                  c.outcome == FlashWriting::Outcome::Declined ? Ui::Kind::Confirmation : Ui::Kind::Error);
        // Nothing refused or declined enters the recent list.
        EXPECT_TRUE(f.recent.isEmpty());
    }
    QString handed;
    // Flash_Restore is a replaceable callable, so the test captures the path it is given instead
    // of restoring.
    f.flash.Flash_Restore = [&](const QString& p) { handed = p; };
    // A header string padded with NUL bytes to 64 bytes, which the drop handler hands on rather
    // than flashing.
    const QString backup = f.file("b.kx2", QByteArray("BRINDLEWICK FBK2").leftJustified(64, '\0'));
    EXPECT_EQ(f.flash.DragDropPanel1FileDropped(backup), FlashWriting::Outcome::HandedOn);
    EXPECT_EQ(handed, backup);
}

TEST(Flash, NoCramfsImageIntoADm7020)
{
    // On a dm7020 the cramfs image is refused and partition 0 stays as it was.
    SimBox box(SimBoxOptions{.model = "dm7020"});
    Flashing f(box.addr());
    const std::string before = mtd0(box);
    EXPECT_EQ(f.flash.DragDropPanel1FileDropped(f.file("c.img", cramfsImage(200000, 6))),
              FlashWriting::Outcome::Refused);
    EXPECT_EQ(f.ui.messages.back().kind, Ui::Kind::Error);
    EXPECT_EQ(mtd0(box), before);
    EXPECT_TRUE(f.ui.panelsEnabled);
}

} // namespace
