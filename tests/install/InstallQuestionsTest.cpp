/*
 * Tests the questions asked when an image file is dropped, all of which come before anything is
 * sent: the storage choice, the free-space check, the confirmation and the name dialog. The
 * Questions fixture ties a MultibootScan and an ImageInstall to one MultibootPage. It replaces the
 * name dialog with a queue of scripted names and records each proposal shown. The tests read back
 * the messages the scripted UI collected.
 */
#include "install/ImageInstall.h"
#include "multiboot/MultibootPage.h"
#include "multiboot/MultibootScan.h"
#include "session/QStringPrinter.h"
#include "support/SimSession.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The questions before anything is sent: no receiver is reached (the name
// dialog, answered last, ends each run by being closed).
struct Questions : SimSession
{
    Questions() : SimSession("127.0.0.1", {}), scan(session, locale, page), install(session, locale, scan, page)
    {
        // Each opening of the dialog records its proposal and hands out the next queued name. When
        // the queue is empty it returns nullopt, which acts as the dialog being closed and ends
        // the drop.
        install.DialogNomeImmagine = [this](const QString& proposal) -> std::optional<QString> {
            proposals << proposal;
            if (names.empty())
                return std::nullopt;
            const QString n = names.front();
            names.pop_front();
            return n;
        };
    }
    // The QFile closes when the function returns, so the bytes are flushed before the caller uses
    // the path.
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    QStringList texts() const
    {
        QStringList t;
        for (const auto& m : ui.messages)
            t << m.text;
        return t;
    }

    QTemporaryDir dir;
    MultibootPage page;
    MultibootScan scan;
    ImageInstall install;
    QStringList proposals;
    std::deque<QString> names;
};

// The first 16 bytes are zero, the "Compressed ROMFS" text sits at offset 16, and 4096 filler
// bytes follow.
const QByteArray cramfs = QByteArray(16, '\0') + "Compressed ROMFS" + QByteArray(4096, 'c');

// The stick and the disk are refused below 20000 kB free: 19999 is refused and 20000 passes. Cf
// and Nfs are not checked at all, even at 100 or 0. A refusal comes before the name dialog, so no
// proposal is recorded. Otherwise the dialog opens once, and the empty queue closes it.
TEST(InstallQuestions, FreeSpaceOfTheStickAndTheDiskOnly)
{
    struct Case
    {
        MultibootPage::Device device;
        const char* freeKb;
        bool refused;
    } cases[] = {
        {MultibootPage::Usb, "19999", true}, {MultibootPage::Usb, "20000", false},
        {MultibootPage::Hdd, "19999", true}, {MultibootPage::Hdd, "20000", false},
        {MultibootPage::Cf, "100", false},   {MultibootPage::Nfs, "0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(MultibootPage::mountPoint(c.device).toStdString() + " " + c.freeKb);
        Questions q;
        q.page.devices[c.device].present = true;
        q.page.devices[c.device].freeKb = QString::fromLatin1(c.freeKb);
        q.ui.devices = {MultibootPage::mountPoint(c.device)};
        EXPECT_FALSE(q.install.DragDropPanel2FileDropped(q.file("my_image_2.img", cramfs)));
        EXPECT_EQ(q.texts().contains(q.locale.GetStr(116) + '\n' + q.locale.GetStr(117)), c.refused)
            << q.texts().join(" | ").toStdString();
        EXPECT_EQ(q.proposals.size(), c.refused ? 0 : 1);
    }
}

TEST(InstallQuestions, NameDialogComesBackUntilTheNameIsNew)
{
    Questions q;
    q.page.devices[MultibootPage::Usb].present = true;
    q.page.devices[MultibootPage::Usb].freeKb = QStringLiteral("50000");
    q.page.LB_img = QStringList{"alpha"};
    q.ui.devices = {"/mnt/usb"};
    // Taken in other letter case, empty, "..", then closed.
    q.names = {"ALPHA", "  ", "..", "abcdefghijklmnopqrstuvw"};
    EXPECT_FALSE(q.install.DragDropPanel2FileDropped(q.file("my_image_2.img", cramfs)));
    EXPECT_EQ(q.proposals, QStringList(5, "my-image-2.img"));
    const QStringList texts = q.texts();
    ASSERT_EQ(texts.size(), 5);
    // The first message is the confirmation, naming the file and the kind it was read as. Each
    // later message answers one rejected name in turn.
    EXPECT_TRUE(texts[0].contains("\"my_image_2.img\"?\n(cramfs < 1.07 firmware)")) << texts[0].toStdString();
    EXPECT_EQ(texts[1], q.locale.GetStr(121));
    EXPECT_EQ(texts[2], "an image name can't be empty");
    EXPECT_EQ(texts[3], "\"..\" names a folder's place, not an image");
    EXPECT_TRUE(texts[4].contains("22")) << texts[4].toStdString();
}

// Each of these files is turned away with one message before the storage chooser is ever shown.
// The expected text is built by filling %1 and %2 with locale texts.
TEST(InstallQuestions, FilesThatAreNotInstalled)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        bool exists;
        QString text; // %1: the file's name; %L: a locale text
        int locale1, locale2;
    } cases[] = {
        {"backup.kx2", QByteArray("BRINDLEWICK FBK2") + QByteArray(64, 'x'), true, "\"backup.kx2\"\n%1\n%2", 189, 190},
        {"notes.txt", QByteArray("hello"), true, "\"notes.txt\" %1", 27, -1},
        {"gone.img", {}, false, "%1", 267, -1},
        {"old.jbk", QByteArray("anything"), true, "\"old.jbk\" is a multiboot backup", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Questions q;
        q.page.devices[MultibootPage::Usb].present = true;
        const QString path = c.exists ? q.file(c.name, c.bytes) : q.dir.filePath(c.name);
        EXPECT_FALSE(q.install.DragDropPanel2FileDropped(path));
        QString expected = c.text;
        if (c.locale1 >= 0)
            expected = expected.arg(q.locale.GetStr(c.locale1));
        if (c.locale2 >= 0)
            expected = expected.arg(q.locale.GetStr(c.locale2));
        ASSERT_EQ(q.ui.messages.size(), 1u);
        EXPECT_TRUE(q.ui.messages[0].text.startsWith(expected)) << q.ui.messages[0].text.toStdString();
        EXPECT_TRUE(q.ui.deviceChoices.empty());
    }

    // Without any storage nothing is looked at.
    Questions q;
    // With no device present, the drop ends with the single message made of locale texts 77 and
    // 80.
    EXPECT_FALSE(q.install.DragDropPanel2FileDropped(q.file("a.img", cramfs)));
    EXPECT_EQ(q.texts(), QStringList{q.locale.GetStr(77) + '\n' + q.locale.GetStr(80)});

    // Declined: nothing more is asked.
    Questions declined;
    declined.page.devices[MultibootPage::Usb].present = true;
    // Answering No to the confirmation ends the drop before the storage chooser.
    declined.ui.answers = {Ui::No};
    EXPECT_FALSE(declined.install.DragDropPanel2FileDropped(declined.file("a.img", cramfs)));
    EXPECT_TRUE(declined.ui.deviceChoices.empty());
}

} // namespace
