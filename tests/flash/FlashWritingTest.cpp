#include "flash/FlashWriting.h"

#include <gtest/gtest.h>

#include <QProcess>

namespace {

QByteArray header(const QByteArray& first16, const QByteArray& second16)
{
    QByteArray h = first16.leftJustified(16, '\0', true);
    return h + second16.leftJustified(16, '\0', true);
}

TEST(FlashWriting, ClassifiesByHeaderThenExtension)
{
    using K = FlashWriting::Kind;
    struct Case
    {
        QByteArray head;
        QString path;
        K kind;
    } cases[] = {
        {header("\x45\x3d\xcd\x28", "Compressed ROMFS"), "/x/any.kx2", K::CramfsImage},
        {header("", "Compressed ROMF"), "/x/a.img", K::NotAnImage}, // all 16 bytes must match
        {header("BRINDLEWICK FBKP", ""), "/x/old.img", K::FlashBackup},
        {header("BRINDLEWICK FBK2", "Compressed ROMFS"), "/x/b.kx2", K::CramfsImage}, // the cramfs test comes first
        {header("BRINDLEWICK FBK2", ""), "/x/b.bin", K::FlashBackup},
        {header("BRINDLEWICK FBK3", ""), "/x/b.kx2", K::NotAnImage},
        {header("xxMBKxx", ""), "/x/m.nfi", K::MultibootBackup},
        {header(QByteArray("ab\0MBK", 6), ""), "/x/m.img", K::NotAnImage}, // MBK after a zero byte
        {QByteArray("short"), "/x/image.nfi", K::NfiImage},                // shorter than 32 bytes: zero-filled
        {QByteArray("short"), "/x/image.NFI", K::NotAnImage},              // the extension is compared case-sensitively
        {QByteArray(), "/x/empty", K::NotAnImage},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FlashWriting::classify(c.head, c.path), c.kind)
            << c.path.toStdString() << " " << c.head.toHex().toStdString();
}

TEST(FlashWriting, MessageFileNameEscapesOnlyBlanks)
{
    EXPECT_EQ(FlashWriting::messageFileName("/home/me/My Images/new image.img"), "new%20image.img");
    EXPECT_EQ(FlashWriting::messageFileName("C:\\My Images\\new image.img"), "new%20image.img");
    EXPECT_EQ(FlashWriting::messageFileName("/x/a&b+c.img"), "a&b+c.img");
}

// The TV message must reach wget as one unchanged address whatever the profile holds.
TEST(FlashWriting, TvMessageCommandIsOneWord)
{
    EXPECT_EQ(FlashWriting::tvMessageCommand("root", "tulipcat", "10.0.0.2", "Writing", "new%20image.img", "Wait"),
              "wget -O /dev/null \"http://root:tulipcat@10.0.0.2/cgi-bin/xmessage?timeout=360&caption=Brindlewick"
              "%20PRO&body=Writing%20new%20image.img.%20%20%20%20Wait\"");
    // Texts with blanks (an edited locale file) still make one address.
    EXPECT_EQ(FlashWriting::tvMessageCommand("root", "tulipcat", "box", "Now writing", "n.img", "Wait a bit"),
              "wget -O /dev/null \"http://root:tulipcat@box/cgi-bin/xmessage?timeout=360&caption=Brindlewick%20PRO"
              "&body=Now%20writing%20n.img.%20%20%20%20Wait%20a%20bit\"");
    const QString passwords[] = {"tulipcat", "a\"b", "$(reboot)", "`id`", "x;y", "it's", "back\\slash", "p!w"};
    for (const QString& password : passwords) {
        const QString line = FlashWriting::tvMessageCommand("root", password, "box", "W", "n.img", "X");
        QProcess sh;
        sh.start("/bin/sh", {"-c", "set -f; set -- " + line.mid(QString("wget -O /dev/null ").size()) +
                                       "; printf '%s\\n' \"$#\" \"$1\""});
        ASSERT_TRUE(sh.waitForFinished());
        EXPECT_EQ(QString::fromUtf8(sh.readAllStandardOutput()),
                  "1\nhttp://root:" + password +
                      "@box/cgi-bin/xmessage?timeout=360&caption=Brindlewick%20PRO&body=W%20n.img.%20%20%20%20X\n")
            << line.toStdString();
    }
}

} // namespace
