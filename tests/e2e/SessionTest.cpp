/*
 * End-to-end tests of the receiver session against a simulated box. Most tests boot a SimBox,
 * build a Fixture on its address, open the session with TempDirAndConnect(0) and close it with
 * TempDirAndConnect(1). Between those calls they check prompt waits with and without limits, login
 * results, unreachable hosts, dropped and frozen connections, aborts, FTP upload and listing, soft
 * and hard restarts, and how each model is identified. Faults are switched on the box with fault()
 * and off with clearFault(), so the same box serves the rest of the test. After closing, the tests
 * expect the UI panels enabled again and the local temporary folder gone.
 */
#include "core/SessionEnded.h"
#include "session/Locale.h"
#include "session/PayloadStore.h"
#include "session/ReceiverRestart.h"
#include "session/ReceiverSession.h"
#include "support/ScriptedUi.h"
#include "support/SimAddress.h"
#include "support/SimBox.h"
#include "support/SimSession.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// A SimSession that stages only the "fpkick" payload. Tests that need a failed login pass a
// different password.
struct Fixture : SimSession
{
    explicit Fixture(const std::string& addr, const std::string& password = "tulipcat")
        : SimSession(addr, {"fpkick"}, password)
    {
    }
};

// Each test has a box of its own: the tests run in parallel.
class Session : public testing::Test
{
protected:
    // Stays null until boot(). The unreachable-host test never calls boot(), so it has no box.
    std::unique_ptr<SimBox> box;

    void boot() { box = std::make_unique<SimBox>(); }
};

TEST_F(Session, OpensRunsAndFetchesAndCloses)
{
    boot();
    Fixture f(box->addr());
    ASSERT_TRUE(f.session.TempDirAndConnect(0)) << f.ui.messages.size();
    // An open session keeps the panels disabled. The close further down must enable them again.
    EXPECT_FALSE(f.ui.panelsEnabled);
    EXPECT_TRUE(QDir(f.session.TempFolder()).exists());
    // The model name keeps a trailing space, as every case in the Identity test shows. The default
    // box answers as a DM500.
    EXPECT_EQ(f.session.identity().ModelName, "DM500 ");
    EXPECT_EQ(f.session.KxProDir, "/tmp/jf/tuxbox/plugins");
    // runAndFetch runs the command and then fetches the named file. The trailing newline comes
    // from echo.
    EXPECT_EQ(f.session.runAndFetch("echo hello there > /tmp/out", "/tmp/out"), "hello there\n");
    EXPECT_EQ(ReceiverIdentity::CHECK_KERNEL(f.session), "2.4.20");
    // A prompt must come after the call: a command with a long run is waited for.
    QElapsedTimer t;
    t.start();
    f.session.RunCommand("sleep 1");
    EXPECT_GE(t.elapsed(), 900);
    // Closing returns false, removes the local temporary folder, and must report no message.
    EXPECT_FALSE(f.session.TempDirAndConnect(1));
    EXPECT_TRUE(f.ui.panelsEnabled);
    EXPECT_FALSE(QDir(f.session.TempFolder()).exists());
    EXPECT_TRUE(f.ui.messages.empty());
}

TEST_F(Session, WaitPromptWithTimeOut)
{
    boot();
    Fixture f(box->addr());
    ASSERT_TRUE(f.session.TempDirAndConnect(0));
    QElapsedTimer t;
    t.start();
    f.session.TelnetString("sleep 3", true);
    // The box is still in "sleep 3", so this wait gives up at its 1000 ms limit. The next check
    // bounds that at under 2500 ms.
    EXPECT_FALSE(f.session.WaitPrompt(1000));
    EXPECT_GE(t.elapsed(), 1000);
    EXPECT_LT(t.elapsed(), 2500);
    // The prompt comes at about 3 s, well inside this 5000 ms limit.
    EXPECT_TRUE(f.session.WaitPrompt(5000));
    f.session.TempDirAndConnect(1);
}

TEST_F(Session, LoginResults)
{
    boot();
    {
        Fixture f(box->addr(), "wrong");
        // A rejected password yields 2. A box that never shows a login prompt yields 1, and only
        // after about four to six seconds.
        EXPECT_EQ(f.session.TELNETConnect(), 2);
        f.session.TempDirAndConnect(1);
    }
    {
        Fixture f(box->addr(), "wrong");
        EXPECT_FALSE(f.session.TempDirAndConnect(0));
        ASSERT_EQ(f.ui.messages.size(), 1u);
        EXPECT_EQ(f.ui.messages[0].kind, Ui::Kind::Error);
        // The error message must name the host that refused the login.
        EXPECT_TRUE(f.ui.messages[0].text.contains(QString::fromStdString(box->addr())));
        f.session.TempDirAndConnect(1);
        EXPECT_TRUE(f.ui.panelsEnabled);
        EXPECT_FALSE(QDir(f.session.TempFolder()).exists());
    }
    box->fault("no_login");
    {
        Fixture f(box->addr());
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(f.session.TELNETConnect(), 1);
        EXPECT_GE(t.elapsed(), 3900);
        EXPECT_LT(t.elapsed(), 6000);
    }
    box->clearFault("no_login");
}

TEST_F(Session, UnreachableHostsEndWithAClearMessage)
{
    // An address of the pool with no box refuses at once; the name's failure
    // takes what the resolver takes, so only the refusal is timed.
    const SimAddress nowhere;
    // Only the refused connection is timed. A name lookup takes as long as the resolver takes.
    const struct
    {
        std::string host;
        bool timed;
    } cases[] = {{nowhere.addr(), true}, {"no-such-host.invalid", false}};
    for (const auto& [host, timed] : cases) {
        Fixture f(host);
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(f.session.TempDirAndConnect(0)) << host;
        if (timed)
            EXPECT_LT(t.elapsed(), 6000);
        ASSERT_EQ(f.ui.messages.size(), 1u) << host;
        EXPECT_TRUE(f.ui.messages[0].text.contains(QString::fromStdString(host)));
        EXPECT_FALSE(f.session.telnetFailure().isEmpty()) << host;
        // The reason the telnet connection failed must be non-empty and must appear in the message
        // shown.
        EXPECT_TRUE(f.ui.messages[0].text.contains(f.session.telnetFailure())) << host;
        f.session.TempDirAndConnect(1);
        EXPECT_TRUE(f.ui.panelsEnabled);
    }
}

TEST_F(Session, DroppedConnectionEndsAnEndlessWait)
{
    boot();
    Fixture f(box->addr());
    ASSERT_TRUE(f.session.TempDirAndConnect(0));
    // The box drops the connection when it sees GOING. The command types GO''ING, which the shell
    // joins into GOING. So the drop comes with the echo's output after 1 s, not with the echoed
    // command line.
    box->fault("telnet_drop_on=GOING");
    f.session.TelnetString("sleep 1; echo GO''ING; sleep 30", true);
    QElapsedTimer t;
    t.start();
    try {
        // A limit of 0 waits without end. Only a SessionEnded exception can end it, and a return
        // is flagged as a failure.
        f.session.WaitPrompt(0);
        ADD_FAILURE() << "the wait went on";
    } catch (const SessionEnded& e) {
        EXPECT_EQ(e.reason(), SessionEnded::Reason::ConnectionLost);
    }
    EXPECT_LT(t.elapsed(), 10000);
    box->clearFault("telnet_drop_on");
    f.session.TempDirAndConnect(1);
    EXPECT_TRUE(f.ui.panelsEnabled);
}

TEST_F(Session, FrozenBoxIsWaitedForAndAnswersOnceThawed)
{
    boot();
    Fixture f(box->addr());
    ASSERT_TRUE(f.session.TempDirAndConnect(0));
    box->fault("freeze");
    f.session.TelnetString("echo thawed", true);
    // No answer and no end of the connection: the wait runs out, the session stays.
    EXPECT_FALSE(f.session.WaitPrompt(2000));
    EXPECT_TRUE(f.session.telnetOpen());
    box->clearFault("freeze");
    // Once thawed, the pending "echo thawed" prompt arrives, and later commands work as before.
    EXPECT_TRUE(f.session.WaitPrompt(10000));
    EXPECT_EQ(f.session.runAndFetch("echo after > /tmp/after", "/tmp/after"), "after\n");
    f.session.TempDirAndConnect(1);
    EXPECT_TRUE(f.ui.messages.empty());
}

TEST_F(Session, AbortEndsAnEndlessWait)
{
    boot();
    Fixture f(box->addr());
    ASSERT_TRUE(f.session.TempDirAndConnect(0));
    // The timer can only fire while the wait runs the Qt event loop. It stops the sleep 30 after
    // half a second.
    QTimer::singleShot(500, &f.session, [&] { f.session.requestAbort(); });
    f.session.TelnetString("sleep 30", true);
    EXPECT_THROW(f.session.WaitPrompt(0), SessionEnded);
    // Later waits of the same action end at once too.
    EXPECT_THROW(f.session.RunCommand("echo"), SessionEnded);
    // After an abort, closing and reopening gives a session whose commands run again.
    f.session.TempDirAndConnect(1);
    // A new session starts afresh.
    ASSERT_TRUE(f.session.TempDirAndConnect(0));
    f.session.RunCommand("echo");
    f.session.TempDirAndConnect(1);
}

TEST_F(Session, PayloadUploadAndListing)
{
    boot();
    Fixture f(box->addr());
    ASSERT_TRUE(f.session.TempDirAndConnect(0));
    f.session.UploadPayload("FPKICK", "dt.2", "/tmp/fpkick");
    // The payload staged as "dt.2" must not stay in the local temporary folder. Its size on the
    // box must match the host's fpkick.
    EXPECT_FALSE(QFile::exists(f.session.TempFolder() + "/dt.2"));
    EXPECT_EQ(f.session.ftp().FtpSize("/tmp/fpkick"), QFileInfo(QStringLiteral(RECEIVER_HOST_DIR "/fpkick")).size());
    f.session.GetRemoteDirLIST("/tmp");
    EXPECT_TRUE(f.session.RemoteListing.contains("fpkick")) << f.session.RemoteListing.join(",").toStdString();
    const QString before = f.session.ftp().FtpCurrentDir();
    // Listing a missing folder leaves RemoteListing empty and the FTP current folder unchanged.
    f.session.GetRemoteDirLIST("/no/such/folder");
    EXPECT_TRUE(f.session.RemoteListing.isEmpty());
    EXPECT_EQ(f.session.ftp().FtpCurrentDir(), before);
    f.session.TempDirAndConnect(1);
}

TEST_F(Session, SoftRestartAsksTheWebInterface)
{
    boot();
    Fixture f(box->addr());
    ReceiverRestart restart(f.session, f.locale);
    f.ui.answers = {Ui::No};
    // When the question is answered No, nothing may reach the web interface.
    EXPECT_FALSE(restart.SBsoftResetClick());
    EXPECT_EQ(box->webLog(), "");
    const int bootsBefore = box->boots();
    EXPECT_TRUE(restart.SBsoftResetClick());
    EXPECT_NE(box->webLog().find("admin command=reboot"), std::string::npos) << box->webLog();
    EXPECT_TRUE(f.ui.panelsEnabled);
    box->waitRestarted(bootsBefore);
}

TEST(Restart, HardRestartThroughTheFrontProcessor)
{
    SimBox box(SimBoxOptions{.args = {"--reboot-delay", "1"}});
    Fixture f(box.addr());
    ASSERT_TRUE(f.session.TempDirAndConnect(0));
    // A marker in /tmp shows that a real restart happened: afterwards FtpSize reports -1 for it.
    f.session.RunCommand("echo mark > /tmp/mark");
    f.session.TempDirAndConnect(1);
    const int bootsBefore = box.boots();
    ReceiverRestart restart(f.session, f.locale);
    // The test's own session is closed before RIAVVIA runs. An information message is expected
    // afterwards.
    restart.RIAVVIA();
    ASSERT_FALSE(f.ui.messages.empty());
    EXPECT_EQ(f.ui.messages.back().kind, Ui::Kind::Information);
    box.waitRestarted(bootsBefore);
    // Back up, and /tmp was emptied by the restart.
    ASSERT_TRUE(f.session.TempDirAndConnect(0));
    EXPECT_EQ(f.session.ftp().FtpSize("/tmp/mark"), -1);
    f.session.TempDirAndConnect(1);
}

TEST(Identity, EachModelAndTheOeEdge)
{
    struct Case
    {
        const char* model;
        const char* name;
        bool dm7020;
        bool oe;
    } cases[] = {
        {"dm500", "DM500 ", false, false},  {"dm5620", "DM5620 ", false, false}, {"dm7000", "DM7000 ", false, false},
        {"dm7020", "DM7020 ", true, false}, {"dm7020-oe", "DM7020 ", true, true},
    };
    for (const auto& c : cases) {
        SimBox box(SimBoxOptions{.model = c.model});
        Fixture f(box.addr());
        ASSERT_TRUE(f.session.TempDirAndConnect(0)) << c.model;
        EXPECT_EQ(f.session.identity().ModelName, c.name);
        EXPECT_EQ(f.session.identity().IsDM7020, c.dm7020);
        EXPECT_EQ(f.session.identity().OeFirmware, c.oe);
        // Only the DM7020 models have their CF device on host1; the others use host0.
        EXPECT_EQ(f.session.identity().CfDevicePrefix, c.dm7020 ? "/dev/ide/host1/bus0/target0/lun0/"
                                                                : "/dev/ide/host0/bus0/target0/lun0/");
        // InitDir is set only on a DM7020, where the hook lives in /sbin.
        EXPECT_EQ(f.session.InitDir, c.dm7020 ? "/tmp/jf/sbin" : "");
        if (std::string(c.model) == "dm7020") {
            // 4 bytes is not OE firmware, 5 bytes is.
            f.session.RunCommand("printf 12345 > /usr/bin/enigma.sh");
            // The identity is read when a session opens. Reopening makes the five-byte enigma.sh
            // take effect.
            f.session.TempDirAndConnect(1);
            ASSERT_TRUE(f.session.TempDirAndConnect(0));
            EXPECT_TRUE(f.session.identity().OeFirmware);
        }
        f.session.TempDirAndConnect(1);
    }
}

} // namespace
