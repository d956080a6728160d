/*
 * Checks nsrun through runIsolated and runWithPrivateTmp: that a command gets its own PID, mount
 * and network namespaces, that a mount or a kill -1 inside doesn't reach the test process, that
 * the status reports exits, signals and time-outs, and that a private /tmp hides the host's while
 * the build folder stays visible.
 */
#include "support/IsolatedRun.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

// The test process's own namespace link text; the command's readlink output must not contain it.
std::string nsOf(const char* kind) { return std::filesystem::read_symlink(std::string("/proc/self/ns/") + kind); }

TEST(Nsrun, RunsInNewNamespacesUnderItsOwnInit)
{
    auto r = runIsolated({"/bin/sh", "-c",
                          "readlink /proc/self/ns/pid /proc/self/ns/mnt /proc/self/ns/net; "
                          "cat /proc/1/comm; echo $$"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected_not[] = {nsOf("pid"), nsOf("mnt"), nsOf("net")};
    for (const auto& id : expected_not)
        EXPECT_EQ(r.out.find(id), std::string::npos) << id << " is the test's own namespace";
    // Inside the new PID namespace, nsrun is PID 1, so the shell it starts is PID 2.
    EXPECT_NE(r.out.find("nsrun\n2\n"), std::string::npos) << r.out;
}

TEST(Nsrun, MountsStayInside)
{
    char dir[] = "/tmp/nsrun-mount-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The mount happens inside the command's mount namespace, so x must not show up in the folder
    // outside.
    auto r = runIsolated({"/bin/sh", "-c", std::string("mount -t tmpfs none ") + dir + " && touch " + dir + "/x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(std::string(dir) + "/x"));
    std::filesystem::remove(dir);
}

TEST(Nsrun, ReportsHowTheCommandEnded)
{
    struct Case
    {
        const char* script;
        int status;
    } cases[] = {
        {"exit 3", 3},
        {"kill -TERM $$", 128 + 15},
        {"sleep 30", 124}, // past the time-out
    };
    for (const auto& c : cases) {
        auto r = runIsolated({"/bin/sh", "-c", c.script}, 2);
        EXPECT_EQ(r.status, c.status) << c.script;
    }
}

TEST(Nsrun, KillAllInsideSparesTheOutside)
{
    pid_t self = getpid();
    // Linux's kill -1 spares the caller and reaches only processes in the namespace, so the shell
    // lives to print and the test process still answers kill with signal 0.
    auto r = runIsolated({"/bin/sh", "-c", "sleep 5 & kill -KILL -1; wait; echo survived"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "survived\n");
    EXPECT_EQ(kill(self, 0), 0);
}

} // namespace

namespace {

TEST(Nsrun, PrivateTmpKeepsTheBuildVisible)
{
    char outside[] = "/tmp/nsrun-outside-XXXXXX";
    ASSERT_NE(mkdtemp(outside), nullptr);
    const std::string probe = std::string(BUILD_DIR) + "/tests/nsrun";
    auto r = runWithPrivateTmp({"/bin/sh", "-c",
                                std::string("test -e ") + outside + " && echo host-tmp-visible; test -x " + probe +
                                    " && echo build-visible; touch /tmp/inside && echo written"});
    EXPECT_EQ(r.status, 0) << r.err;
    // host-tmp-visible must be missing, because the private /tmp doesn't hold the folder made
    // outside, and /tmp/inside must not appear on the host.
    EXPECT_EQ(r.out, "build-visible\nwritten\n");
    EXPECT_FALSE(std::filesystem::exists("/tmp/inside"));
    std::filesystem::remove(outside);
}

} // namespace
