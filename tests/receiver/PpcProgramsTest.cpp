#include "support/IsolatedRun.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace {

// How each receiver program is run on its tested paths without a device. A
// program the build makes but this table lacks fails the coverage test.
struct Run
{
    std::vector<std::string> args;
    int status;
};

const std::map<std::string, std::vector<Run>> tested_runs = {
    {"fpkick", {{{}, 1}}},
    {"imgflash", {{{}, 1}, {{"x"}, 2}}},
    {"pairdump", {{{}, 1}, {{"10x"}, 2}}},
    {"pairflash", {{{}, 1}, {{"-1"}, 2}}},
    {"volfree", {{{"/"}, 0}, {{}, 255}, {{"/no/such/path"}, 255}}},
    {"syskick", {{{}, 128 + 1}}},
    // Without arguments it mounts and lists storage through the shell: only
    // inside a simulated box.
    {"kxpro", {{{"-v"}, 0}, {{"-version"}, 0}}},
    // Copies that write nothing: its tree copies run under qemu in KxcpTest.
    {"kxcp", {{{}, 1}, {{"-x", "a", "b"}, 1}, {{"/proc/self/exe", "/dev/null"}, 0}, {{"-R", "/no/such", "/dev/null"}, 1}}},
};

// System calls of 32-bit PowerPC Linux 2.4.20 (numbers up to 206, as qemu
// names them), less those that were never implemented.
const std::set<std::string> linux_2_4_20_calls = {
    "exit", "fork", "read", "write", "open", "close", "waitpid", "creat", "link", "unlink", "execve", "chdir",
    "time", "mknod", "chmod", "lchown", "oldstat", "lseek", "getpid", "mount", "umount", "setuid", "getuid",
    "stime", "ptrace", "alarm", "oldfstat", "pause", "utime", "access", "nice", "sync", "kill", "rename", "mkdir",
    "rmdir", "dup", "pipe", "times", "brk", "setgid", "getgid", "signal", "geteuid", "getegid", "acct", "umount2",
    "ioctl", "fcntl", "setpgid", "oldolduname", "umask", "chroot", "ustat", "dup2", "getppid", "getpgrp",
    "setsid", "sigaction", "sgetmask", "ssetmask", "setreuid", "setregid", "sigsuspend", "sigpending",
    "sethostname", "setrlimit", "getrlimit", "getrusage", "gettimeofday", "settimeofday", "getgroups",
    "setgroups", "select", "symlink", "oldlstat", "readlink", "uselib", "swapon", "reboot", "readdir", "mmap",
    "munmap", "truncate", "ftruncate", "fchmod", "fchown", "getpriority", "setpriority", "statfs", "fstatfs",
    "socketcall", "syslog", "setitimer", "getitimer", "stat", "lstat", "fstat", "olduname", "vhangup", "wait4",
    "swapoff", "sysinfo", "ipc", "fsync", "sigreturn", "clone", "setdomainname", "uname", "adjtimex", "mprotect",
    "sigprocmask", "create_module", "init_module", "delete_module", "get_kernel_syms", "quotactl", "getpgid",
    "fchdir", "bdflush", "sysfs", "personality", "setfsuid", "setfsgid", "_llseek", "getdents", "_newselect",
    "flock", "msync", "readv", "writev", "getsid", "fdatasync", "_sysctl", "mlock", "munlock", "mlockall",
    "munlockall", "sched_setparam", "sched_getparam", "sched_setscheduler", "sched_getscheduler",
    "sched_yield", "sched_get_priority_max", "sched_get_priority_min", "sched_rr_get_interval", "nanosleep",
    "mremap", "setresuid", "getresuid", "query_module", "poll", "nfsservctl", "setresgid", "getresgid", "prctl",
    "rt_sigreturn", "rt_sigaction", "rt_sigprocmask", "rt_sigpending", "rt_sigtimedwait", "rt_sigqueueinfo",
    "rt_sigsuspend", "pread64", "pwrite64", "chown", "getcwd", "capget", "capset", "sigaltstack", "sendfile",
    "vfork", "ugetrlimit", "mmap2", "truncate64", "ftruncate64", "stat64", "lstat64", "fstat64", "getdents64",
    "pivot_root", "fcntl64", "madvise", "mincore",
};

// Newer calls that musl's start-up and exit make; both fail harmlessly with
// ENOSYS on a 2.4 kernel.
const std::map<std::string, std::string> tolerated_calls = {
    // _Exit falls back to exit when exit_group fails.
    {"exit_group", "musl's _Exit falls back to exit"},
    // The start-up code stores the result as the thread id, which only thread
    // and lock functions read; the programs are single-threaded and stdout
    // is unlocked.
    {"set_tid_address", "its result is only read by thread functions"},
    // musl's stat, lstat and fstat try statx first (for 64-bit times) and
    // fall back to stat64, lstat64 and fstat64 when it fails with ENOSYS.
    {"statx", "musl's stat functions fall back to stat64, lstat64 and fstat64"},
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
        auto r = runIsolated(receiverCommand({Build::Ppc, GetParam(), run.args, "", true}));
        EXPECT_EQ(r.status, run.status) << r.err;
        auto calls = straceCalls(r.err);
        EXPECT_FALSE(calls.empty()) << r.err;
        for (const auto& call : calls)
            EXPECT_TRUE(linux_2_4_20_calls.count(call) || tolerated_calls.count(call))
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
