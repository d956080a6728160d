// How every action's session behaves at its edges: waits that end for their
// own reason, the session scope, the encoding towards the receiver, frozen
// boxes, stops, and what actions leave behind on the receiver.
#include "core/SessionEnded.h"
#include "flash/BackupContainer.h"
#include "flash/FlashBackup.h"
#include "flash/FlashPageModel.h"
#include "flash/FlashWriting.h"
#include "session/ReceiverRestart.h"
#include "session/RecentImages.h"
#include "session/SessionScope.h"
#include "support/CliProcess.h"
#include "support/SimBox.h"
#include "support/SimSession.h"
#include "support/TestImages.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <csignal>

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
}

// Every flow of the Flash page with the session under it.
struct Flows : SimSession
{
    explicit Flows(const std::string& addr)
        : SimSession(addr, {"imgflash", "fpkick", "pairdump", "pairflash"}),
          container(temp.filePath("stage")), backups(session, locale, container)
    {
        QDir().mkpath(container.SystemTempPath());
    }

    RecentImages recent;
    FlashPageModel page;
    FlashWriting flash{session, locale, recent, page};
    BackupContainer container;
    FlashBackup backups;
};

// ---- Waits ------------------------------------------------------------------

TEST(Waits, APromptAWaitGaveUpOnCantEndALaterOne)
{
    SimBox box;
    SimSession s(box.addr(), {});
    ASSERT_TRUE(s.session.TempDirAndConnect(0));
    QElapsedTimer t;
    t.start();
    s.session.TelnetString("sleep 1", true);
    EXPECT_FALSE(s.session.WaitPrompt(200)) << "the command still runs";
    // Its prompt comes late, inside the next wait: that wait is for its own command.
    s.session.RunCommand("sleep 1");
    EXPECT_GE(t.elapsed(), 1900);
    EXPECT_EQ(s.session.runAndFetch("echo own > /tmp/o", "/tmp/o"), "own\n");

    // Lines typed ahead: the wait ends with the prompt of the last one.
    t.restart();
    s.session.TelnetString("sleep 1", true);
    s.session.TelnetString("echo second > /tmp/o", true);
    s.session.WaitPrompt(0);
    EXPECT_GE(t.elapsed(), 900);
    EXPECT_EQ(s.session.runAndFetch("cat /tmp/o > /tmp/p", "/tmp/p"), "second\n");
    s.session.TempDirAndConnect(1);
}

TEST(Waits, QuittingTheProgramEndsEveryWaitAsAStop)
{
    SimBox box;
    SimSession s(box.addr(), {});
    ASSERT_TRUE(s.session.TempDirAndConnect(0));
    QTimer::singleShot(300, qApp, [] { QCoreApplication::exit(0); });
    QElapsedTimer t;
    t.start();
    try {
        s.session.RunCommand("sleep 5");
        ADD_FAILURE() << "the wait ended as if its prompt had come";
    } catch (const SessionEnded& e) {
        EXPECT_EQ(e.reason(), SessionEnded::Reason::Aborted);
    }
    EXPECT_LT(t.elapsed(), 3000);
    // Nothing is typed ahead afterwards: every later wait ends at once.
    EXPECT_THROW(s.session.RunCommand("touch /tmp/typed-ahead"), SessionEnded);
    s.session.TempDirAndConnect(1);
    EXPECT_FALSE(s.session.TempDirAndConnect(0)) << "no new session while the program quits";
    s.session.TempDirAndConnect(1);
    EXPECT_EQ(box.sh("ls /tmp"), "");
    // The application's own loop takes the quit back, for the tests after this one.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// ---- The scope --------------------------------------------------------------

TEST(Scope, ClosesOnEveryPathAndRemovesWhatTheActionLeft)
{
    SimBox box;
    SimSession s(box.addr(), {});
    enum class End { Normal, Exception, Stop, KeptFiles };
    for (End end : {End::Normal, End::Exception, End::Stop, End::KeptFiles}) {
        SCOPED_TRACE(int(end));
        try {
            SessionScope scope(s.session);
            ASSERT_TRUE(scope.open());
            scope.owns({"/tmp/made", "/tmp/odd name"});
            s.session.RunCommand("touch /tmp/made '/tmp/odd name' /tmp/other");
            s.session.interpreter().DumpMode = 1;
            s.session.ftp().setProgress([](qint64) { return true; });
            if (end == End::KeptFiles)
                scope.keepFiles();
            if (end == End::Exception)
                throw Error("failed");
            if (end == End::Stop) {
                s.session.requestAbort();
                s.session.RunCommand("true");
            }
        } catch (const Error&) {
        }
        EXPECT_FALSE(s.session.telnetOpen());
        EXPECT_TRUE(s.ui.panelsEnabled);
        EXPECT_EQ(s.session.interpreter().DumpMode, 0);
        EXPECT_FALSE(QDir(s.session.TempFolder()).exists());
        EXPECT_EQ(box.sh("ls /tmp"), end == End::KeptFiles ? "made\nodd name\nother\n" : "other\n");
        box.sh("rm -f /tmp/*");
    }
}

// ---- One encoding -------------------------------------------------------------

TEST(Encoding, LatinOneGoesThroughWholeAndOtherLettersAreRefused)
{
    SimBox box;
    SimSession s(box.addr(), {});
    ASSERT_TRUE(s.session.TempDirAndConnect(0));
    QTemporaryDir dir;
    const QString local = writeFile(dir, "f", "x");
    s.session.ftp().FtpPut(local, QString::fromUtf8("/tmp/caf\u00e9"));
    // One byte per letter, as the box names its files (busybox ls, and so its
    // FTP server's listings, show such bytes as "?").
    EXPECT_EQ(box.sh("for f in /tmp/*; do echo \"$f\"; done"), "/tmp/caf\xe9\n");
    EXPECT_EQ(s.session.ftp().FtpSize(QString::fromUtf8("/tmp/caf\u00e9")), 1);
    for (const QString& text :
         {QString::fromUtf8("\u20ac"), QString::fromUtf8("\u65e5\u672c"), QString::fromUtf8("\U0001F600")}) {
        try {
            s.session.RunCommand("echo " + text);
            ADD_FAILURE() << "sent";
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().contains(text.left(text.at(0).isHighSurrogate() ? 2 : 1)))
                << e.message().toStdString();
        }
        EXPECT_THROW(s.session.ftp().FtpPut(local, "/tmp/" + text), Error);
    }
    s.session.RunCommand("true");
    s.session.TempDirAndConnect(1);
    // A login the receiver can't be sent is refused before connecting.
    ReceiverProfile p = s.session.profile();
    p.Password = QString::fromUtf8("p\u20acss");
    s.session.setProfile(p);
    EXPECT_FALSE(s.session.TempDirAndConnect(0));
    s.session.TempDirAndConnect(1);
    ASSERT_FALSE(s.ui.messages.empty());
    EXPECT_TRUE(s.ui.messages.back().text.contains("password")) << s.ui.messages.back().text.toStdString();
}

// ---- Nothing left behind ----------------------------------------------------------

// Each flow with its data connection cut after its small uploads: the big
// transfer fails, and the receiver's /tmp holds nothing of the action's.
TEST(LeftBehind, AFailedFlowRemovesWhatItPutOnTheReceiver)
{
    enum class Flow { Flash, Backup, Restore };
    for (Flow flow : {Flow::Flash, Flow::Backup, Flow::Restore}) {
        SCOPED_TRACE(int(flow));
        SimBox box;
        Flows f(box.addr());
        QString backup;
        if (flow == Flow::Restore) {
            backup = f.temp.filePath("good.kx2");
            ASSERT_TRUE(f.backups.backup(backup)) << f.backups.failure().toStdString();
        }
        box.fault("ftp_drop_after=200000");
        switch (flow) {
        case Flow::Flash:
            EXPECT_EQ(f.flash.DragDropPanel1FileDropped(writeFile(f.temp, "a.img", cramfsImage(3000000, 7))),
                      FlashWriting::Outcome::Failed);
            break;
        case Flow::Backup:
            EXPECT_FALSE(f.backups.backup(f.temp.filePath("cut.kx2")));
            break;
        case Flow::Restore:
            f.ui.answers = {Ui::Yes};
            EXPECT_FALSE(f.backups.Flash_Restore(backup));
            break;
        }
        // enigma's stand-in, stopped by the flash flows, is the only other thing.
        EXPECT_EQ(box.sh("ls /tmp; pidof pairdump pairflash imgflash || true"), "") << "files or a tool left";
    }
}

// ---- A receiver that freezes ---------------------------------------------------------

// The box stops without closing a connection, one second into the action
// (its links slowed so that the action is still running then): the action
// still ends, with a message, within a minute.
class Frozen : public testing::TestWithParam<const char*>
{
};

TEST_P(Frozen, TheActionEndsWithAMessageWithinAMinute)
{
    const std::string flow = GetParam();
    SimBox box(SimBoxOptions{.args = {"--fault", "slow=2000000"}});
    Flows f(box.addr());
    f.backups.idleLimitMs = 600000;
    f.flash.idleLimitMs = 600000;
    QTimer::singleShot(1000, qApp, [&] { box.fault("freeze"); });
    QElapsedTimer t;
    t.start();
    if (flow == "commands") {
        SessionScope scope(f.session);
        ASSERT_TRUE(scope.open());
        try {
            for (;;)
                f.session.RunCommand("sleep 0.2");
        } catch (const SessionEnded& e) {
            EXPECT_EQ(e.reason(), SessionEnded::Reason::ConnectionLost);
            EXPECT_TRUE(e.message().contains("stopped answering")) << e.message().toStdString();
        }
    } else if (flow == "flash") {
        EXPECT_NE(f.flash.DragDropPanel1FileDropped(writeFile(f.temp, "a.img", cramfsImage(6000000, 3))),
                  FlashWriting::Outcome::Written);
    } else {
        EXPECT_FALSE(f.backups.backup(f.temp.filePath("frozen.kx2")));
        EXPECT_FALSE(QFile::exists(f.temp.filePath("frozen.kx2")));
    }
    EXPECT_LT(t.elapsed(), 60000);
    EXPECT_TRUE(f.ui.panelsEnabled);
    if (flow != "commands") {
        ASSERT_FALSE(f.ui.messages.empty());
        EXPECT_EQ(f.ui.messages.back().kind, Ui::Kind::Error);
    }
    box.clearFault("freeze");
}

INSTANTIATE_TEST_SUITE_P(Flows, Frozen, testing::Values("commands", "flash", "backup"));

TEST(FrozenBox, ConnectingEndsWithAMessage)
{
    SimBox box;
    SimSession s(box.addr(), {});
    box.fault("freeze");
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(s.session.TempDirAndConnect(0));
    s.session.TempDirAndConnect(1);
    EXPECT_LT(t.elapsed(), 60000);
    EXPECT_FALSE(s.ui.messages.empty());
    box.clearFault("freeze");
}

// ---- Restarts ----------------------------------------------------------------------

TEST(Restart, SoftRestartSucceedsOnlyWhenTheBoxGoesDown)
{
    // A password that ends the address's user part early and tries the shell.
    const std::string password = "a$(touch /var/x)b/c";
    SimBox box(SimBoxOptions{.args = {"--password", password, "--reboot-delay", "1"}});
    SimSession s(box.addr(), {"fpkick"}, password);
    ReceiverRestart restart(s.session, s.locale);
    restart.downLimitMs = 8000;
    int boots = box.boots();
    s.ui.answers = {Ui::Yes};
    EXPECT_TRUE(restart.SBsoftResetClick());
    EXPECT_NE(box.webLog().find("admin command=reboot"), std::string::npos) << box.webLog();
    box.waitRestarted(boots);
    EXPECT_EQ(box.sh("ls /var/x 2>/dev/null || true"), "");

    // A web interface that doesn't answer: no success claimed; the hard restart is offered.
    box.sh("killall httpd");
    s.ui.answers = {Ui::Yes, Ui::No};
    EXPECT_FALSE(restart.SBsoftResetClick());
    ASSERT_FALSE(s.ui.messages.empty());
    EXPECT_EQ(s.ui.messages.back().kind, Ui::Kind::Warning);
    EXPECT_TRUE(s.ui.messages.back().text.contains("did not restart")) << s.ui.messages.back().text.toStdString();
    boots = box.boots();
    s.ui.answers = {Ui::Yes, Ui::Yes, Ui::Ok};
    EXPECT_TRUE(restart.SBsoftResetClick());
    box.waitRestarted(boots);
}

// ---- The command line as a program ----------------------------------------------------

// An image that can't be read whole on the receiver is never reported as
// written, and the receiver is not restarted half written.
TEST(CliProgram, ImageReadErrorFailsTheFlashWithoutARestart)
{
    SimBox box(SimBoxOptions{.args = {"--reboot-delay", "1", "--fault", "image_read_error"}});
    QTemporaryDir dir;
    const int boots = box.boots();
    QString err;
    EXPECT_EQ(runCli(box, {"--yes", "flash", writeFile(dir, "new.img", cramfsImage(131072 * 4, 8))}, &err), 1);
    EXPECT_TRUE(err.contains(QLatin1String("BLOCK WRITE FAILED"))) << err.toStdString();
    QThread::sleep(3);
    EXPECT_EQ(box.boots(), boots) << "a failed write must not restart the receiver";
}

// A receiver with a bigger root partition: its backup restores onto it, and
// is refused, before anything is erased, by one with the standard partitions.
TEST(CliProgram, BackupOfABiggerRootPartitionFitsOnlyItsLikes)
{
    SimBox big(SimBoxOptions{.args = {"--reboot-delay", "1", "--root-size", "8M"}});
    SimBox standard;
    QTemporaryDir dir;
    auto partitions = [](const SimBox& box) { return box.run({"mtd", "read", "0"}) + box.run({"mtd", "read", "1"}); };
    ASSERT_EQ(big.run({"mtd", "read", "0"}).size(), 8u * 1024 * 1024);

    big.run({"mtd", "write", "0", writeFile(dir, "root", seededData(8 * 1024 * 1024 - 131072, 9)).toStdString()});
    const QString backup = dir.filePath("big.kx2");
    ASSERT_EQ(runCli(big, {"backup", backup}), 0);
    const std::string before = partitions(big);
    big.run({"mtd", "write", "0", writeFile(dir, "other", cramfsImage(131072, 6)).toStdString()});
    ASSERT_NE(partitions(big), before);
    const int boots = big.boots();
    QString err;
    ASSERT_EQ(runCli(big, {"--yes", "restore", backup}, &err), 0) << err.toStdString();
    big.waitRestarted(boots);
    EXPECT_TRUE(partitions(big) == before) << "both partitions back byte for byte";

    const std::string untouched = partitions(standard);
    EXPECT_EQ(runCli(standard, {"--yes", "restore", backup}, &err), 1);
    EXPECT_TRUE(err.contains(QLatin1String("\"cimg\" holds 8388608 bytes, more than the receiver's root partition "
                                           "(6291456 bytes)")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String("not changed"))) << err.toStdString();
    EXPECT_TRUE(partitions(standard) == untouched);
}

// The command line's flash, backup and restore verbs, end to end: what was
// backed up comes back after both partitions were overwritten.
TEST(CliProgram, FlashBackUpAndRestore)
{
    SimBox box(SimBoxOptions{.args = {"--reboot-delay", "1"}});
    QTemporaryDir dir;
    QObject owner;
    auto run = [&](const QStringList& args) {
        QProcess* cli = startCli(QStringList{"--host", QString::fromStdString(box.addr())} + args, &owner);
        EXPECT_TRUE(cli->waitForFinished(120000));
        EXPECT_EQ(cli->exitCode(), 0) << args.join(' ').toStdString() << ": "
                                      << cli->readAllStandardError().toStdString();
    };
    auto partitions = [&] { return box.run({"mtd", "read", "0"}) + box.run({"mtd", "read", "1"}); };

    const QByteArray image = cramfsImage(131072 * 3, 5);
    int boots = box.boots();
    run({"--yes", "flash", writeFile(dir, "new.img", image)});
    box.waitRestarted(boots);
    EXPECT_EQ(QByteArray::fromStdString(box.run({"mtd", "read", "0"})).left(image.size()), image);

    const QString backup = dir.filePath("box.kx2");
    run({"backup", backup});
    const std::string before = partitions();
    box.run({"mtd", "write", "0", writeFile(dir, "other0", cramfsImage(131072, 6)).toStdString()});
    box.run({"mtd", "write", "1", writeFile(dir, "other1", seededData(65536, 7)).toStdString()});
    ASSERT_NE(partitions(), before);
    boots = box.boots();
    run({"--yes", "restore", backup});
    box.waitRestarted(boots);
    EXPECT_TRUE(partitions() == before) << "both partitions back byte for byte";
}

TEST(CliProgram, CtrlCStopsATransferWithStatus130)
{
    SimBox box(SimBoxOptions{.args = {"--fault", "slow=4000000"}});
    QTemporaryDir dir;
    const QString big = writeFile(dir, "big", QByteArray(32 * 1024 * 1024, 'b'));
    QObject owner;
    QProcess* cli = startCli({"--host", QString::fromStdString(box.addr()), "put", big, "/tmp/big"}, &owner);
    ASSERT_TRUE(cli->waitForStarted());
    QThread::sleep(3);
    ASSERT_EQ(cli->state(), QProcess::Running) << "the transfer ended before the stop";
    QElapsedTimer t;
    t.start();
    ::kill(pid_t(cli->processId()), SIGINT);
    ASSERT_TRUE(cli->waitForFinished(5000));
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_EQ(cli->exitCode(), 130);
    const QByteArray err = cli->readAllStandardError();
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
    EXPECT_FALSE(err.contains('\r')) << "no progress line when stderr is no terminal";
}

TEST(CliProgram, TwoBackupsOfTwoBoxesAtOnce)
{
    SimBox one, two;
    QTemporaryDir dir;
    QObject owner;
    QList<QProcess*> runs;
    for (const SimBox* box : {&one, &two})
        runs << startCli({"--host", QString::fromStdString(box->addr()), "backup",
                          dir.filePath(QString::fromStdString(box->addr()) + ".kx2")},
                         &owner);
    for (QProcess* run : runs) {
        ASSERT_TRUE(run->waitForFinished(120000));
        EXPECT_EQ(run->exitCode(), 0) << run->readAllStandardError().toStdString();
    }
    for (const SimBox* box : {&one, &two}) {
        QFile file(dir.filePath(QString::fromStdString(box->addr()) + ".kx2"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_TRUE(BackupContainer::readHeader(file));
        QTemporaryDir stage;
        BackupContainer reader(stage.path());
        const auto result = reader.ReadKX2file(file);
        EXPECT_TRUE(result.complete()) << result.reason.toStdString();
    }
}

} // namespace
