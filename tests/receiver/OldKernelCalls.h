#pragma once
// What a receiver program may ask of the oldest kernel it meets.

#include <map>
#include <set>
#include <string>

// System calls of 32-bit PowerPC Linux 2.4.20 (numbers up to 206, as qemu
// names them), less those that were never implemented.
inline const std::set<std::string> linux_2_4_20_calls = {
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

// Newer calls that musl makes; each fails harmlessly with ENOSYS on a 2.4
// kernel.
inline const std::map<std::string, std::string> tolerated_calls = {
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

inline bool onLinux2420(const std::string& call)
{
    return linux_2_4_20_calls.count(call) || tolerated_calls.count(call);
}
