/*
 * Runs the receiver tools volfree, fpkick and syskick, built for each Build, through runIsolated,
 * and checks their stdout and exit status. volfree runs on fresh tmpfs mounts of known size.
 * fpkick runs with a missing front-processor device and with a plain file in its place. syskick
 * runs under each of its invocation names. For the PPC build the system calls are read from the
 * qemu strace text on stderr.
 */
#include "support/IsolatedRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

class EachBuild : public testing::TestWithParam<Build>
{
};

std::string buildLabel(const testing::TestParamInfo<Build>& info) { return buildName(info.param); }

// ---- volfree ---------------------------------------------------------------

struct Volume
{
    int pages;     // tmpfs size in 4 KiB pages
    int usedPages; // written into it
    const char* path;
    // Four lines: total KB, used KB, free KB and the use share.
    const char* expected;
};

TEST_P(EachBuild, VolfreeReportsSizesAndRoundedShare)
{
    // The share is used pages * 100 plus half the total, divided by the total and truncated, so
    // halves round up: for 1 of 8, (100 + 4) / 8 = 13.
    const Volume volumes[] = {
        {4, 0, "", "16\n0\n16\n0%\n"},           // empty volume
        {4, 3, "", "16\n12\n4\n75%\n"},          // 300 + 2 = 302, / 4 truncated
        {3, 1, "", "12\n4\n8\n33%\n"},           // 33.3 rounds down
        {3, 2, "", "12\n8\n4\n67%\n"},           // 66.7 rounds up
        {8, 1, "", "32\n4\n28\n13%\n"},          // 12.5 rounds up
        {4, 4, "", "16\n16\n0\n100%\n"},         // full
        {256, 64, "/sub", "1024\n256\n768\n25%\n"}, // a folder reports the volume holding it
        // 3 TiB: KB past 2^31, the pages still within a 32-bit kernel's statfs.
        {805306368, 0, "", "3221225472\n0\n3221225472\n0%\n"},
    };
    for (const auto& v : volumes) {
        // A fresh mount point for each volume, removed after its run.
        char dir[] = "/tmp/volfree-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string mnt = dir;
        // int64_t keeps 805306368 * 4 from overflowing int; the size is given in KB.
        std::string script = "mount -t tmpfs -o size=" + std::to_string(int64_t(v.pages) * 4) + "k none " + mnt +
                             " && mkdir " + mnt + "/sub";
        if (v.usedPages)
            script += " && dd if=/dev/zero of=" + mnt + "/fill bs=4096 count=" + std::to_string(v.usedPages) +
                      " 2>/dev/null";
        // exec makes the tool's exit status and output those of the script.
        script += " && exec " + shellLine(receiverCommand({GetParam(), "volfree", {mnt + v.path}}));
        auto r = runIsolated({"/bin/sh", "-c", script});
        std::filesystem::remove_all(mnt);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, v.expected) << v.pages << " pages, " << v.usedPages << " used";
    }
}

TEST_P(EachBuild, VolfreeWithoutAVolumeSaysNothingAndFails)
{
    // No argument, a missing path and an empty path must each end with status 255 and empty
    // stdout.
    const std::vector<std::string> argSets[] = {{}, {"/no/such/path"}, {""}};
    for (const auto& args : argSets) {
        auto r = runIsolated(receiverCommand({GetParam(), "volfree", args}));
        EXPECT_EQ(r.status, 255) << (args.empty() ? "no argument" : args[0]);
        EXPECT_EQ(r.out, "");
    }
}

// ---- fpkick ----------------------------------------------------------------

TEST_P(EachBuild, FpkickWithoutFrontProcessorFailsToOpen)
{
    // The check depends on the host having no /dev/dbox/fp0, so the open fails.
    ASSERT_FALSE(std::filesystem::exists("/dev/dbox/fp0"));
    auto r = runIsolated(receiverCommand({GetParam(), "fpkick"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "failed open ..\n");
}

TEST(Fpkick, PpcBuildClosesTheDeviceWhenTheRestartIsRefused)
{
    // A plain file stands in for the front processor: its ioctl fails.
    const std::string script = "mount -t tmpfs none /dev && mkdir /dev/dbox && : > /dev/dbox/fp0 && exec " +
                               shellLine(receiverCommand({Build::Ppc, "fpkick", {}, "", true}));
    auto r = runIsolated({"/bin/sh", "-c", script});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "FP_IOCTL_REBOOT sucks.\n");
    // straceCalls gives the call names in order; a close found after the ioctl shows the device
    // was closed once the restart was refused.
    const auto calls = straceCalls(r.err);
    const auto ioctl = std::find(calls.begin(), calls.end(), "ioctl");
    ASSERT_NE(ioctl, calls.end()) << r.err;
    EXPECT_NE(std::find(ioctl, calls.end(), "close"), calls.end()) << "fp0 left open:\n" << r.err;
}

// ---- syskick ---------------------------------------------------------------

// reboot() in a PID namespace ends its init: SIGHUP for a restart, SIGINT for
// halt and power-off (pid_namespaces(7)).
constexpr int kRestarted = 128 + 1;
constexpr int kHalted = 128 + 2;

struct Kick
{
    const char* name;
    int status;
    unsigned long command;
};

// The name selects the reboot command: reboot, syskick and boot restart, halt and poweroff get
// their own commands, and a leading path makes no difference. Any other name, such as
// "/sbin/REBOOT", falls back to the restart.
const Kick kicks[] = {
    {"reboot", kRestarted, 0x01234567},   {"/sbin/reboot", kRestarted, 0x01234567},
    {"syskick", kRestarted, 0x01234567},  {"boot", kRestarted, 0x01234567},
    {"halt", kHalted, 0xCDEF0123},        {"/sbin/halt", kHalted, 0xCDEF0123},
    {"poweroff", kHalted, 0x4321FEDC},    {"/sbin/poweroff", kHalted, 0x4321FEDC},
    {"/sbin/REBOOT", kRestarted, 0x01234567}, // case matters: the default
};

TEST_P(EachBuild, SyskickNameChoosesTheAction)
{
    for (const auto& k : kicks) {
        // A bystander that syskick's kill-all must end, as it ends the telnet session on a box.
        auto call = receiverCommand({GetParam(), "syskick", {}, k.name});
        // exec keeps syskick in the shell's process, so the background sleep is a separate process
        // that syskick must end.
        auto r = runIsolated({"/bin/sh", "-c", "sleep 60 & exec " + shellLine(call)});
        EXPECT_EQ(r.status, k.status) << k.name << ": " << r.out << r.err;
        EXPECT_EQ(r.out, "") << k.name;
    }
}

TEST(Syskick, PpcBuildMakesTheRebootCallWithTheCommandForItsName)
{
    for (const auto& k : kicks) {
        auto r = runIsolated(receiverCommand({Build::Ppc, "syskick", {}, k.name, true}));
        EXPECT_EQ(r.status, k.status) << k.name;
        // qemu prints reboot(magic1, magic2, command, ...) with signed decimals.
        const std::string expected = "reboot(" + std::to_string(int(0xFEE1DEAD)) + "," +
                                     std::to_string(672274793) + "," + std::to_string(int(k.command)) + ",";
        EXPECT_NE(r.err.find(expected), std::string::npos) << k.name << "\n" << r.err;
        // The steps before it, in order.
        const std::string steps[] = {"rt_sigaction(SIGTERM,", "rt_sigaction(SIGHUP,", "setpgid(0,0)", "kill(-1,SIGTERM)",
                                     "nanosleep(", "sync(", "kill(-1,SIGKILL)", "nanosleep(", "sync(", "reboot("};
        // Each step is searched from the end of the previous match, so the order is enforced;
        // nanosleep and sync must each appear twice.
        size_t at = 0;
        for (const auto& step : steps) {
            at = r.err.find(step, at);
            ASSERT_NE(at, std::string::npos) << k.name << ": no " << step << " in order\n" << r.err;
            at += step.size();
        }
    }
}

// Every EachBuild test runs for the PPC and the host build.
INSTANTIATE_TEST_SUITE_P(Receiver, EachBuild, testing::Values(Build::Ppc, Build::Host), buildLabel);

} // namespace
