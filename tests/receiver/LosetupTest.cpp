// losetup, both builds, inside namespaces of its own, on a loop device that
// the test adds for itself and removes again: the machine's own loop devices
// are never touched.
#include "receiver/OldKernelCalls.h"
#include "receiver/Scratch.h"
#include "support/IsolatedRun.h"
#include "support/SeededBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

// Reads the file as raw bytes; a path that cannot be opened yields an empty string, which is how
// backingFile reports a free device.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A loop device made for the test, by a number far above the ones
// LOOP_CTL_GET_FREE hands out first, so that nobody else picks it up while
// it is free; detached and removed again on every way out.
class OwnLoopDevice
{
public:
    // On failure, m_problem is set and m_number stays −1, which makes the destructor do nothing;
    // the tests skip on any problem.
    OwnLoopDevice()
    {
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) {
            m_problem = "no /dev/loop-control: " + std::string(strerror(errno));
            return;
        }
        // The start depends on the pid so that parallel test processes try different numbers. For
        // pid 1234 it is 200 + 34 = 234, and up to 100 numbers (234 to 333) are tried while
        // LOOP_CTL_ADD reports EEXIST.
        for (int n = 200 + getpid() % 300, tries = 0; tries < 100 && m_number < 0; n++, tries++) {
            const int made = ioctl(control, LOOP_CTL_ADD, n);
            if (made >= 0)
                m_number = made;
            else if (errno != EEXIST)
                m_problem = "can't add a loop device: " + std::string(strerror(errno));
            // Any error other than EEXIST ends the search, since trying further numbers would not
            // help.
            if (made < 0 && errno != EEXIST)
                break;
        }
        close(control);
        // The ioctl can succeed while the /dev node is still missing; the tests need the node, so
        // that case counts as a problem too.
        if (m_number >= 0 && access(path().c_str(), F_OK) != 0)
            m_problem = "the new device has no node " + path();
    }
    ~OwnLoopDevice()
    {
        if (m_number < 0)
            return;
        // The device is detached first, because removing a device that still has a file bound
        // fails with EBUSY.
        const int fd = open(path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ioctl(fd, LOOP_CLR_FD, 0);
            close(fd);
        }
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0)
            return;
        // A detach may finish a moment after the last close.
        for (int i = 0; i < 50 && ioctl(control, LOOP_CTL_REMOVE, m_number) < 0 && errno == EBUSY; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        close(control);
    }
    // A copy would detach and remove the same device a second time.
    OwnLoopDevice(const OwnLoopDevice&) = delete;
    OwnLoopDevice& operator=(const OwnLoopDevice&) = delete;

    const std::string& problem() const { return m_problem; }
    std::string path() const { return "/dev/loop" + std::to_string(m_number); }
    std::string sys(const std::string& name) const
    {
        return "/sys/block/loop" + std::to_string(m_number) + "/" + name;
    }

    // The file the kernel has attached, by its path; empty when the device is free.
    std::string backingFile() const
    {
        std::string text = readAll(sys("loop/backing_file"));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    // The sysfs loop/backing_file entry exists only while a file is attached.
    bool isFree() const { return !std::filesystem::exists(sys("loop/backing_file")); }
    bool readOnly() const { return readAll(sys("ro")) == "1\n"; }

    // What the device shows of its status: the name it was given and the offset.
    loop_info64 status() const
    {
        // Zero-initialised, so a failed open or ioctl returns an empty name and offset 0.
        loop_info64 info{};
        const int fd = open(path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ioctl(fd, LOOP_GET_STATUS64, &info);
            close(fd);
        }
        return info;
    }
    // Reads through the device itself, so this checks what the kernel serves, not the file on
    // disk.
    std::string content(size_t n) const { return readAll(path()).substr(0, n); }

private:
    int m_number = -1;
    std::string m_problem;
};

// strace is passed on to receiverCommand; its trace ends up in the run's stderr, which the PowerPC
// test scans.
std::string losetupLine(Build build, const std::vector<std::string>& args, bool strace = false)
{
    return shellLine(receiverCommand({build, "losetup", args, "", strace}));
}

// The tool is given paths relative to dir, as the installation script does.
RunResult inDir(const std::string& dir, const std::string& script)
{
    return runIsolated({"/bin/sh", "-c", "cd " + shellQuote(dir) + " && " + script});
}

// A refusal must exit 1 with nothing on stdout and exactly one stderr line that starts with
// "losetup: " and contains part.
void expectOneLine(const RunResult& r, const std::string& part, const std::string& label)
{
    EXPECT_EQ(r.status, 1) << label << "\n" << r.err;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << label << ": " << r.err;
    EXPECT_EQ(r.err.rfind("losetup: ", 0), 0u) << label << ": " << r.err;
    EXPECT_NE(r.err.find(part), std::string::npos) << label << ": " << r.err;
}

class Losetup : public testing::TestWithParam<Build>
{
};

std::string buildLabel(const testing::TestParamInfo<Build>& info) { return buildName(info.param); }

// ---- A device of the test's own --------------------------------------------------

TEST_P(Losetup, AttachesAFileAndDetachesIt)
{
    OwnLoopDevice loop;
    if (!loop.problem().empty())
        GTEST_SKIP() << loop.problem();
    Scratch s("losetup-test");
    // Different seeds make the two files differ, so a wrongly accepted second attach would show in
    // the contents.
    const std::string data = seededBytes(256 * 1024, 5), other = seededBytes(4096, 6);
    std::ofstream(s / "sqsh.tmp", std::ios::binary) << data;
    std::ofstream(s / "other", std::ios::binary) << other;
    const std::string dev = loop.path();

    // As the installation script calls it: a file in the working folder.
    auto r = inDir(s.path(), losetupLine(GetParam(), {dev, "sqsh.tmp"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    // sysfs reports the attached file by its absolute path, although losetup was given a relative
    // one.
    EXPECT_EQ(loop.backingFile(), s / "sqsh.tmp");
    EXPECT_EQ(loop.content(data.size()), data);
    EXPECT_FALSE(loop.readOnly());
    const loop_info64 info = loop.status();
    // lo_file_name, by contrast, holds the name exactly as passed, with no offset.
    EXPECT_STREQ(reinterpret_cast<const char*>(info.lo_file_name), "sqsh.tmp");
    EXPECT_EQ(info.lo_offset, 0u);

    // A device in use stays as it is.
    expectOneLine(inDir(s.path(), losetupLine(GetParam(), {dev, "other"})), dev + ": ", "attach to a busy device");
    EXPECT_EQ(loop.backingFile(), s / "sqsh.tmp");

    // A detach must be silent and leave sysfs without a backing file.
    r = inDir(s.path(), losetupLine(GetParam(), {"-d", dev}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(loop.isFree());

    // A second detach on the now-free device fails with its own message. An attach of a missing
    // file must fail at opening and leave the device free.
    expectOneLine(inDir(s.path(), losetupLine(GetParam(), {"-d", dev})), "detaching " + dev + ": ",
                  "detach a free device");
    expectOneLine(inDir(s.path(), losetupLine(GetParam(), {dev, "nosuch"})), "opening nosuch: ",
                  "attach a missing file");
    EXPECT_TRUE(loop.isFree());
}

TEST_P(Losetup, FileOnAReadOnlyMediumIsAttachedReadOnly)
{
    OwnLoopDevice loop;
    if (!loop.problem().empty())
        GTEST_SKIP() << loop.problem();
    Scratch s("losetup-test");
    const std::string data = seededBytes(64 * 1024, 8);
    std::filesystem::create_directories(s / "rw");
    std::ofstream(s / "rw/img", std::ios::binary) << data;
    // A read-only bind mount of rw makes ro/img impossible to open for writing; the test expects
    // losetup to attach it read-only instead of failing.
    auto r = inDir(s.path(), "mkdir ro && mount --bind rw ro && mount -o remount,bind,ro ro && " +
                                 losetupLine(GetParam(), {loop.path(), "ro/img"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_FALSE(loop.isFree());
    EXPECT_TRUE(loop.readOnly());
    EXPECT_EQ(loop.content(data.size()), data);
}

// ---- Without a loop device ------------------------------------------------------------

TEST_P(Losetup, ADeviceThatIsNoLoopDeviceIsRefused)
{
    Scratch s("losetup-test");
    std::ofstream(s / "img") << "data";
    // /dev/null exists but refuses the loop ioctls, so attach and detach fail at the ioctl rather
    // than at open; a missing path fails at opening.
    expectOneLine(inDir(s.path(), losetupLine(GetParam(), {"/dev/null", "img"})), "attaching to /dev/null: ",
                  "attach");
    expectOneLine(inDir(s.path(), losetupLine(GetParam(), {"-d", "/dev/null"})), "detaching /dev/null: ", "detach");
    expectOneLine(inDir(s.path(), losetupLine(GetParam(), {"-d", "/dev/no-such-loop"})),
                  "opening /dev/no-such-loop: ", "detach a missing device");
    // The image file must be left untouched by the refused attach.
    EXPECT_EQ(readAll(s / "img"), "data");
}

TEST_P(Losetup, BadCommandLinesPrintTheUsage)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string problem;
    };
    // Each bad command line must exit 2 with the problem and the usage line; /dev/loop7 is never
    // opened.
    const Case cases[] = {
        {{}, "wrong number of arguments"},
        {{"/dev/loop7"}, "wrong number of arguments"},
        {{"-d"}, "wrong number of arguments"},
        {{"-d", "/dev/loop7", "more"}, "wrong number of arguments"},
        {{"/dev/loop7", "img", "more"}, "wrong number of arguments"},
        {{"-x", "img"}, "unknown option -x"},
    };
    for (const auto& c : cases) {
        auto r = runIsolated(receiverCommand({GetParam(), "losetup", c.args}));
        EXPECT_EQ(r.status, 2) << shellLine(c.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "losetup: " + c.problem + "\nusage: losetup DEV FILE | losetup -d DEV\n")
            << shellLine(c.args);
    }
}

// ---- The oldest kernel --------------------------------------------------------------------

TEST(LosetupPpc, AttachesAndDetachesWithOnlyTheCallsOfLinux2420)
{
    OwnLoopDevice loop;
    if (!loop.problem().empty())
        GTEST_SKIP() << loop.problem();
    Scratch s("losetup-test");
    std::ofstream(s / "img", std::ios::binary) << seededBytes(8192, 9);
    // Both calls run traced in one shell, and the detach runs only if the attach succeeded.
    auto r = inDir(s.path(), losetupLine(Build::Ppc, {loop.path(), "img"}, true) + " && " +
                                 losetupLine(Build::Ppc, {"-d", loop.path()}, true));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(loop.isFree());
    // Every traced call must be in the 2.4.20 list or the tolerated list.
    const auto calls = straceCalls(r.err);
    for (const auto& call : calls)
        EXPECT_TRUE(onLinux2420(call)) << "losetup calls " << call << ", which Linux 2.4.20 lacks";
    // The loop calls by qemu's names: the old status structure, no LOOP_CONFIGURE or loop-control.
    for (const char* call : {",LOOP_GET_STATUS,", ",LOOP_SET_FD,", ",LOOP_SET_STATUS,",
                             ",LOOP_CLR_FD,"})
        EXPECT_NE(r.err.find(call), std::string::npos) << call << "\n" << r.err;
    // None of the newer status, configure or loop-control calls may show up anywhere in the trace.
    for (const char* call : {"STATUS64", "LOOP_CONFIGURE", "LOOP_CTL"})
        EXPECT_EQ(r.err.find(call), std::string::npos) << call << "\n" << r.err;
}

// Each TEST_P runs once per build, named by buildName.
INSTANTIATE_TEST_SUITE_P(Receiver, Losetup, testing::Values(Build::Ppc, Build::Host), buildLabel);

} // namespace
