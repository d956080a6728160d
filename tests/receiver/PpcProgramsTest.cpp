#include "receiver/OldKernelCalls.h"
#include "receiver/TempRoot.h"
#include "support/IsolatedRun.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

namespace {

// How each receiver program is run on its tested paths without a device. A
// program the build makes but this table lacks fails the coverage test.
struct Run
{
    std::vector<std::string> args;
    int status;
    // Shell text that prepares the run in an empty /tmp of its own, the program's working folder.
    std::string setup = {};
    // Files of a throw-away root the program runs chrooted into, installed there at inRootAs.
    std::map<std::string, std::string> root = {};
    std::string inRootAs = {};
};

// An image of a one-page boot part: no first section, no second stage, no root part.
const std::string kOnePageNfi = "{ printf '\\0\\0\\2\\040\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\2\\020'; "
                                "head -c 528 /dev/zero; printf '\\0\\0\\0\\0'; } > img";

const std::map<std::string, std::vector<Run>> tested_runs = {
    {"fpkick", {{{}, 1}}},
    {"imgflash", {{{}, 1}, {{"x"}, 2}}},
    {"pairdump", {{{}, 1}, {{"10x"}, 2}}},
    {"pairflash", {{{}, 1}, {{"-1"}, 2}}},
    {"volfree", {{{"/"}, 0}, {{}, 255}, {{"/no/such/path"}, 255}}},
    {"halver", {{{}, 1}, {{"img"}, 0, kOnePageNfi}, {{"img"}, 1, "head -c 13 /dev/zero > img"}}},
    // It works on /bin and /var: only ever in a root of its own.
    {"cfgmerge",
     {{{}, 0, "", {{"/bin/SC_data", "i:/a"}, {"/bin/SC_old", "i:/a=1\n"}, {"/var/tuxbox/config/enigma/config", "i:/b=2\n"}},
       "/bin/SC_cfgmerge"}}},
    {"syskick", {{{}, 128 + 1}}},
    // Without arguments it mounts and lists storage through the shell: only
    // inside a simulated box.
    {"kxpro", {{{"-v"}, 0}, {{"-version"}, 0}}},
    // Its prompts and forced copies run under qemu in KxcpTest.
    {"kxcp",
     {{{}, 1},
      {{"-x", "a", "b"}, 1},
      {{"-a", "src", "dst"}, 0, "mkdir -p src/sub && printf x > src/f && ln -s f src/l && mkfifo src/p"},
      {{"nosuch", "dst"}, 1}}},
    // Every kind of entry, holes and all; an image that is none.
    {"unc",
     {{{}, 1},
      {{"out", "img"}, 0,
       "mkdir -p s/d && printf x > s/f && head -c 9000 /dev/zero > s/z && ln -s f s/l && mkfifo s/p && "
       "mknod s/c c 1 3 && chown 5:6 s/f && chmod 4755 s/f && /sbin/mkfs.cramfs -z -N big s img >/dev/null"},
      {{"out", "img"}, 1, "printf junk > img"}}},
    // Attaching and detaching run on a loop device of the test's own in LosetupTest.
    {"losetup", {{{}, 2}, {{"-d", "/dev/null"}, 1}, {{"/dev/null", "nosuch"}, 1}}},
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PpcProgram : public testing::TestWithParam<std::string>
{
};

TEST_P(PpcProgram, IsAStrippedStaticBigEndianPowerPcExecutable)
{
    const std::string elf = readFile(receiverPath(Build::Ppc, GetParam()));
    ASSERT_GE(elf.size(), 52u);
    auto u16 = [&](size_t at) { return unsigned(uint8_t(elf[at])) << 8 | uint8_t(elf[at + 1]); };
    auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
    EXPECT_EQ(elf.substr(0, 4), "\x7f" "ELF");
    EXPECT_EQ(elf[4], 1) << "32-bit";
    EXPECT_EQ(elf[5], 2) << "big-endian";
    EXPECT_EQ(u16(16), 2u) << "executable";
    EXPECT_EQ(u16(18), 20u) << "PowerPC";
    const unsigned phoff = u32(28), phentsize = u16(42), phnum = u16(44);
    for (unsigned i = 0; i < phnum; i++)
        EXPECT_NE(u32(phoff + i * phentsize), 3u) << "has a program interpreter: not static";
    const unsigned shoff = u32(32), shentsize = u16(46), shnum = u16(48);
    for (unsigned i = 0; i < shnum && shoff + (i + 1) * shentsize <= elf.size(); i++)
        EXPECT_NE(u32(shoff + i * shentsize + 4), 2u) << "has a symbol table: not stripped";
}

// Each is sent to the box's RAM-backed /tmp before it runs, next to an image
// of several MiB; the boot menu lies in the flash's small writable
// partition, its font and banner with it.
TEST_P(PpcProgram, StaysSmall)
{
    const size_t limit = GetParam() == "kxpro" ? 64u * 1024 : 32u * 1024;
    EXPECT_LT(readFile(receiverPath(Build::Ppc, GetParam())).size(), limit);
}

TEST_P(PpcProgram, RunsOnAPpc405UsingOnlyLinux2420Calls)
{
    auto runs = tested_runs.find(GetParam());
    ASSERT_NE(runs, tested_runs.end()) << GetParam() << " has no run in the table";
    for (const auto& run : runs->second) {
        const auto command = receiverCommand({Build::Ppc, GetParam(), run.args, "", true});
        RunResult r;
        if (!run.root.empty()) {
            TempRoot root;
            for (const auto& [path, bytes] : run.root)
                root.put(path, bytes);
            auto inside = root.install(Build::Ppc, GetParam(), run.inRootAs, true);
            inside.insert(inside.end(), run.args.begin(), run.args.end());
            r = root.run(inside);
        } else if (!run.setup.empty()) {
            std::vector<std::string> script{"/bin/sh", "-c", "cd /tmp && " + run.setup + " && exec \"$@\"", "sh"};
            script.insert(script.end(), command.begin(), command.end());
            r = runWithPrivateTmp(script);
        } else {
            r = runIsolated(command);
        }
        EXPECT_EQ(r.status, run.status) << r.err;
        auto calls = straceCalls(r.err);
        EXPECT_FALSE(calls.empty()) << r.err;
        for (const auto& call : calls)
            EXPECT_TRUE(onLinux2420(call))
                << GetParam() << " calls " << call << ", which Linux 2.4.20 lacks";
    }
}

TEST(PpcPrograms, EveryBuiltProgramHasTestedRuns)
{
    for (const char* program : RECEIVER_PROGRAMS)
        EXPECT_TRUE(tested_runs.count(program)) << program;
}

INSTANTIATE_TEST_SUITE_P(Receiver, PpcProgram, testing::ValuesIn(std::vector<std::string> RECEIVER_PROGRAMS),
                         [](const auto& info) { return info.param; });

} // namespace
