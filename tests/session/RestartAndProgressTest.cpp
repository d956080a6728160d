#include "core/ShellQuote.h"
#include "flash/FlashPageModel.h"
#include "session/ReceiverIdentity.h"
#include "session/ReceiverRestart.h"
#include "session/TransferProgress.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QUrl>

namespace {

TEST(ShellQuote, PlainWordsStayAndOthersBecomeOneWord)
{
    struct Case
    {
        QString word;
        QString quoted;
    } cases[] = {
        {"/tmp/img", "/tmp/img"}, {"user@host:pass", "user@host:pass"}, {"my image.img", "'my image.img'"},
        {"a'b", "'a'\\''b'"},     {"$(reboot)", "'$(reboot)'"},         {"", "''"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shellQuote(c.word), c.quoted) << c.word.toStdString();
}

// The command must reach wget as exactly one address, whatever the password,
// and the address must carry the login and password whole.
TEST(SoftRestart, CommandKeepsItsTextOrQuotesTheAddress)
{
    EXPECT_EQ(ReceiverRestart::softRestartCommand("root", "tulipcat", "192.168.0.10"),
              "wget -O /dev/null http://root:tulipcat@192.168.0.10/cgi-bin/admin?command=reboot");
    EXPECT_EQ(ReceiverRestart::softRestartCommand("root", "", "box"),
              "wget -O /dev/null http://root:@box/cgi-bin/admin?command=reboot");
    const QString passwords[] = {"a\"b", "$HOME",    "`reboot`", "x;reboot",  "it's",
                                 "a b",  "a\\b",     "*",        "p@ss:word", "a$(touch /var/x)b/c",
                                 "50%",  "caf\u00e9"};
    for (const QString& password : passwords) {
        const QString line = ReceiverRestart::softRestartCommand("ro:ot", password, "box");
        // A real shell splits the line into words: the address must come through whole.
        QProcess sh;
        sh.start("/bin/sh", {"-c", "set -f; set -- " + line.mid(QString("wget -O /dev/null ").size()) +
                                       "; printf '%s\\n' \"$#\" \"$1\""});
        ASSERT_TRUE(sh.waitForFinished());
        const QStringList out = QString::fromUtf8(sh.readAllStandardOutput()).split('\n');
        ASSERT_EQ(out.value(0), "1") << line.toStdString();
        // What wget makes of it: the same login, password and host.
        const QUrl url(out.value(1), QUrl::StrictMode);
        ASSERT_TRUE(url.isValid()) << line.toStdString();
        EXPECT_EQ(QUrl::fromPercentEncoding(url.userName(QUrl::FullyEncoded).toLatin1()), "ro:ot");
        EXPECT_EQ(QString::fromLatin1(QByteArray::fromPercentEncoding(url.password(QUrl::FullyEncoded).toLatin1())),
                  password)
            << line.toStdString();
        EXPECT_EQ(url.host(), "box");
        EXPECT_EQ(url.path(), "/cgi-bin/admin");
    }
}

TEST(TransferProgress, PercentCountsAnyStartedPercent)
{
    struct Case
    {
        qint64 size, done;
        int percent;
    } cases[] = {
        {1000, 0, 0},
        {1000, 1, 1},
        {1000, 999, 100},
        {1000, 1000, 100},
        {1000, 500, 50},
        {5LL << 30, 1, 1}, // above 4 GiB
        {5LL << 30, (5LL << 30) / 2, 50},
        {0, 0, 100}, // an empty file
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransferProgress::percent(c.size, c.done), c.percent) << c.size << " " << c.done;
}

TEST(TransferProgress, RisesWithoutJumpsOrNegatives)
{
    const qint64 size = 40'000'000;
    int last = 0;
    for (qint64 done = 0; done <= size; done += 65536) {
        const int p = TransferProgress::percent(size, done);
        EXPECT_GE(p, last);
        EXPECT_LE(p - last, 1);
        last = p;
    }
}

TEST(TransferProgress, FlashPageShowsBytesAndPercent)
{
    FlashPageModel page;
    page.showTransfer(TransferProgress::percent(4'000'000, 1'234'567), 1'234'567, 2, "bytes");
    EXPECT_EQ(page.LBL_step_2B(), "(1,234,567 bytes)");
    EXPECT_EQ(page.Lab_percento(), "31% (2)");
    EXPECT_EQ(FlashPageModel::SetPercentoText(45, 0), "45% (0)");
    EXPECT_EQ(FlashPageModel::SetPercentoText(130, 2), "100% (2)");
    EXPECT_EQ(TransferProgress::clampPercent(130), 100);
}

TEST(Identity, ModelLines)
{
    struct Case
    {
        QString line;
        qint64 enigmaSh;
        QString name;
        bool dm7020, oe;
        QString cf;
    } cases[] = {
        {"type=DM7020", 4, "DM7020 ", true, false, "/dev/ide/host1/bus0/target0/lun0/"},
        {"type=DM7020", 5, "DM7020 ", true, true, "/dev/ide/host1/bus0/target0/lun0/"},
        {"type=DM7020", -1, "DM7020 ", true, false, "/dev/ide/host1/bus0/target0/lun0/"},
        {"type=DM7000", 9, "DM7000 ", false, false, "/dev/ide/host0/bus0/target0/lun0/"},
        {"type=DM500", 9, "DM500 ", false, false, "/dev/ide/host0/bus0/target0/lun0/"},
        {"type=DM5620", 9, "DM5620 ", false, false, "/dev/ide/host0/bus0/target0/lun0/"},
        {"type=dm500", 9, "", false, false, "/dev/ide/host0/bus0/target0/lun0/"}, // tests are case-sensitive
        {"", 9, "", false, false, "/dev/ide/host0/bus0/target0/lun0/"},
    };
    for (const auto& c : cases) {
        ReceiverIdentity id;
        id.ModelName = "stale";
        id.IsDM7020 = true;
        id.applyModelLine(c.line, [&] { return c.enigmaSh; });
        EXPECT_EQ(id.ModelName, c.name) << c.line.toStdString();
        EXPECT_EQ(id.IsDM7020, c.dm7020);
        EXPECT_EQ(id.OeFirmware, c.oe);
        EXPECT_EQ(id.CfDevicePrefix, c.cf);
    }
}

} // namespace
