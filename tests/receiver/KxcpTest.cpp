// kxcp, both builds, on trees in a scratch folder of the build tree: each run
// inside namespaces of its own, the result inspected from here and held
// against GNU cp wherever the two mean the same.
#include "receiver/OldKernelCalls.h"
#include "receiver/Scratch.h"
#include "support/IsolatedRun.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

namespace {

// The exact usage text expected on stderr for a bad command line, and after the C library's
// complaint when an option is unknown.
const char* const kUsage = "Usage: kxcp [-adfiPpRr] SOURCE DEST | SOURCE... DIRECTORY\n"
                           "Copies SOURCE to DEST, or multiple SOURCE(s) to DIRECTORY.\n"
                           "Performs an integrity check of the copied file(s).\n"
                           "\n"
                           "\t-a\tSame as -dpR\n"
                           "\t-d,-P\tPreserves links\n"
                           "\t-p\tPreserves file attributes if possible\n"
                           "\t-f\tforce (implied; ignored) - always set\n"
                           "\t-i\tinteractive, prompt before overwrite\n"
                           "\t-R,-r\tCopies directories recursively\n"
                           "\n";

// Runs a shell script in dir, isolated; input comes on stdin.
RunResult inDir(const std::string& dir, const std::string& script, const std::string& input = "")
{
    std::string line = "cd " + shellQuote(dir) + " && ";
    // Without input, stdin is /dev/null, so a prompt reads end of file; with input, the script
    // runs as one group so every command in it shares the piped text.
    if (input.empty())
        line += "exec </dev/null && " + script;
    else
        line += "printf %s " + shellQuote(input) + " | { " + script + "; }";
    return runIsolated({"/bin/sh", "-c", line});
}

// The strace flag asks receiverCommand to trace the run; the traces are read from stderr in the
// oldest-kernel test.
std::string kxcpLine(Build build, const std::vector<std::string>& args, bool strace = false)
{
    return shellLine(receiverCommand({build, "kxcp", args, "", strace}));
}

// The system's text for an error number, as each build's C library words it.
std::string errorText(Build build, int error)
{
    // Every other error text these tests use comes from the host's strerror.
    if (build == Build::Ppc && error == EIO)
        return "I/O error"; // musl's wording; the others of these tests read as glibc's
    return strerror(error);
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, const std::string& data, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << data;
    // The stream creates the file with a mode filtered by umask; chmod then sets exactly the mode
    // asked for.
    chmod(path.c_str(), mode);
}

// Owner and times no copy gets by chance.
void setStatus(const std::string& path)
{
    // The owner 1234:5678 is set with lchown, so a link itself is changed rather than its target.
    lchown(path.c_str(), 1234, 5678);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        // Access time 900000000 and modification time 1000000000; utime follows links, so links
        // are skipped.
        const utimbuf times = {900000000, 1000000000};
        utime(path.c_str(), &times);
    }
}

// What a copy is made of: type, mode, owner, content, link target, device
// number, entries; times when they were to be kept. A link's times are left
// out: old kernels can't set them.
std::string describe(const std::string& path, bool times)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "absent";
    std::ostringstream d;
    // Permission bits, including setuid, setgid and sticky, in octal, then uid:gid.
    d << std::oct << (st.st_mode & 07777) << std::dec << ' ' << st.st_uid << ':' << st.st_gid;
    if (S_ISREG(st.st_mode)) {
        const std::string data = readAll(path);
        // A file's content is reduced to its size and a hash, so describe results for large files
        // stay short and comparable.
        d << " file " << data.size() << " bytes " << std::hash<std::string>{}(data);
    } else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        // readlink does not add a terminating NUL, so the length it returns bounds the target; a
        // failure gives an empty target.
        d << " link to " << std::string(target, size_t(std::max<ssize_t>(n, 0)));
    } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        d << (S_ISCHR(st.st_mode) ? " char " : " block ") << major(st.st_rdev) << ',' << minor(st.st_rdev);
    } else if (S_ISFIFO(st.st_mode)) {
        d << " fifo";
    } else if (S_ISSOCK(st.st_mode)) {
        d << " socket";
    } else if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path))
            names.push_back(e.path().filename());
        // Directory iteration order is unspecified, so names are sorted before their entries are
        // described.
        std::sort(names.begin(), names.end());
        d << " dir {";
        for (const auto& name : names)
            d << ' ' << name << ": " << describe(path + "/" + name, times) << ';';
        d << " }";
    }
    // Only the modification time is shown, and only when times are asked for; this applies to
    // entries too, since the flag is passed down.
    if (times && !S_ISLNK(st.st_mode))
        d << " mtime " << st.st_mtime;
    return d.str();
}

class Kxcp : public testing::TestWithParam<Build>
{
};

std::string buildLabel(const testing::TestParamInfo<Build>& info) { return buildName(info.param); }

// ---- Every kind of file with every option, against cp ----------------------

struct Kind
{
    const char* name;
    std::function<void(const Scratch&)> make; // makes "s", and what it needs beside it
    bool directory;
    bool special;       // cp copies it as a node only when recursive
    // kxcp names such a copy on stdout as "*** " followed by the destination.
    bool zeroFirstBlock; // reported on stdout
};

void makeRegular(const Scratch& s, const std::string& name)
{
    writeAll(s / name, "hello\n", 0640);
    setStatus(s / name);
}

const Kind kinds[] = {
    {"regular", [](const Scratch& s) { makeRegular(s, "s"); }, false, false, false},
    {"empty",
     [](const Scratch& s) {
         writeAll(s / "s", "", 0600);
         setStatus(s / "s");
     },
     false, false, false},
    {"sparse",
     [](const Scratch& s) {
         writeAll(s / "s", "", 0644);
         // truncate makes 1 MiB of holes, and the last three bytes are then written as "end", so
         // the first block is all zeros.
         truncate((s / "s").c_str(), 1 << 20);
         std::fstream(s / "s", std::ios::in | std::ios::out | std::ios::binary).seekp((1 << 20) - 3) << "end";
         setStatus(s / "s");
     },
     false, false, true},
    {"symlink",
     [](const Scratch& s) {
         makeRegular(s, "reg");
         symlink("reg", (s / "s").c_str());
         setStatus(s / "s");
     },
     false, false, false},
    {"device",
     [](const Scratch& s) {
         mknod((s / "s").c_str(), S_IFCHR | 0620, makedev(1, 3));
         setStatus(s / "s");
     },
     false, true, false},
    {"fifo",
     [](const Scratch& s) {
         mkfifo((s / "s").c_str(), 0640);
         setStatus(s / "s");
     },
     false, true, false},
    {"socket",
     [](const Scratch& s) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         // The path is copied with room for a terminating NUL; bind creates the socket node, which
         // stays after close.
         strncpy(a.sun_path, (s / "s").c_str(), sizeof a.sun_path - 1);
         bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
         close(fd);
         // bind's mode follows umask, so the mode is set afterwards.
         chmod((s / "s").c_str(), 0750);
         setStatus(s / "s");
     },
     false, true, false},
    {"directory",
     [](const Scratch& s) {
         mkdir((s / "s").c_str(), 0750);
         mkdir((s / "s/sub").c_str(), 0705);
         writeAll(s / "s/f", "inner", 0600);
         writeAll(s / "s/sub/g", "deep", 0604);
         symlink("f", (s / "s/l").c_str());
         for (const char* p : {"s/f", "s/sub/g", "s/l", "s/sub", "s"})
             setStatus(s / p);
     },
     true, false, false},
    {"hard link",
     [](const Scratch& s) {
         makeRegular(s, "reg");
         // s and reg share one inode, so the owner and times set on reg are those of s.
         link((s / "reg").c_str(), (s / "s").c_str());
     },
     false, false, false},
};

struct Options
{
    const char* kxcp;
    std::vector<std::string> cp; // what cp calls the same
    bool recursive;
    bool preserve;
};

// cp without -R follows a link named on its command line, as kxcp does by default.
const Options optionSets[] = {
    {"", {"-L"}, false, false},       {"-f", {"-f", "-L"}, false, false}, {"-p", {"-p", "-L"}, false, true},
    {"-d", {"-P"}, false, false},     {"-R", {"-R", "-L"}, true, false},  {"-a", {"-a"}, true, true},
};

// For each kind and option set, kxcp makes d and cp makes c from the same s, and their
// descriptions must match.
TEST_P(Kxcp, EveryKindWithEveryOptionCopiesAsCpDoes)
{
    for (const auto& kind : kinds) {
        for (const auto& opt : optionSets) {
            const std::string label = std::string(kind.name) + " with '" + opt.kxcp + "'";
            Scratch s("kxcp-test");
            kind.make(s);
            std::vector<std::string> args;
            // The plain case passes no option argument at all.
            if (*opt.kxcp)
                args.push_back(opt.kxcp);
            args.insert(args.end(), {"s", "d"});
            auto r = inDir(s.path(), "exec " + kxcpLine(GetParam(), args));

            // A directory without recursion is refused by both tools, so d and c are both absent
            // and still describe alike.
            const bool omitted = kind.directory && !opt.recursive;
            EXPECT_EQ(r.status, omitted ? 1 : 0) << label << "\n" << r.err;
            EXPECT_EQ(r.out, kind.zeroFirstBlock ? "*** d\n" : "") << label;
            EXPECT_EQ(r.err, omitted ? "kxcp: s: omitting directory\n" : "") << label;

            // A special file is copied as a node by cp only when recursive; for
            // one file -R changes nothing else.
            std::vector<std::string> cp = {"cp"};
            cp.insert(cp.end(), opt.cp.begin(), opt.cp.end());
            if (kind.special)
                cp.push_back("-R");
            cp.insert(cp.end(), {"s", "c"});
            auto c = inDir(s.path(), "exec " + shellLine(cp));
            EXPECT_EQ(c.status, omitted ? 1 : 0) << label << ": cp " << c.err;
            // Times are compared only for the option sets that preserve them.
            EXPECT_EQ(describe(s / "d", opt.preserve), describe(s / "c", opt.preserve)) << label;
            EXPECT_EQ(describe(s / "s", false).find("absent"), std::string::npos) << label << ": source gone";
        }
    }
}

// ---- The first block ----------------------------------------------------------

TEST_P(Kxcp, FileWhoseFirstBlockIsAllZeroIsNamedOnStdout)
{
    // The cases show the rule: a file is named only when at least two bytes long and all of its
    // first 8192 bytes are zero; one zero byte, or 8191 zeros followed by "x", is not named.
    struct Case
    {
        const char* name;
        std::string data;
        bool reported;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"one-zero", std::string(1, '\0'), false},
        {"two-zeros", std::string(2, '\0'), true},
        {"block-of-zeros", std::string(8192, '\0'), true},
        {"zeros-then-data", std::string(8192, '\0') + "data", true},
        {"last-byte-of-block-set", std::string(8191, '\0') + "x", false},
        {"first-byte-set", "x" + std::string(9000, '\0'), false},
        {"text", "hello", false},
    };
    Scratch s("kxcp-test");
    mkdir((s / "out").c_str(), 0755);
    std::vector<std::string> args;
    std::string expected;
    for (const auto& c : cases) {
        writeAll(s / c.name, c.data);
        args.push_back(c.name);
        if (c.reported)
            expected += std::string("*** out/") + c.name + "\n";
    }
    // All sources go into out in one run, so the reports come in argument order.
    args.push_back("out");
    auto r = inDir(s.path(), "exec " + kxcpLine(GetParam(), args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
    for (const auto& c : cases)
        EXPECT_EQ(readAll(s / (std::string("out/") + c.name)), c.data) << c.name;
}

// ---- A source whose size is not what was read ----------------------------------

struct Changing
{
    const char* what;
    std::string setup;  // makes src, and full/ where a case needs a full volume
    std::string change; // done while kxcp waits with the first block read; empty: nothing waits
    std::string src, dst;
    int status;
    std::string err; // "EIO" and "ENOSPC" stand for the system's texts
};

TEST_P(Kxcp, CopyOfASourceThatChangesSizeFails)
{
    // The zero block makes kxcp write its report to stdout, which the pipe in the script uses to
    // hold it.
    const std::string zeroBlock = "head -c 8192 /dev/zero > src && ";
    const Changing cases[] = {
        {"unchanged", zeroBlock + "head -c 65536 /dev/urandom >> src", ":", "src", "dst", 0, ""},
        {"shrinks while copied", zeroBlock + "head -c 65536 /dev/urandom >> src", "truncate -s 8192 src", "src",
         "dst", 1, "kxcp: file corrupted! `dst': EIO\n"},
        {"grows while copied", zeroBlock + "head -c 65536 /dev/urandom >> src", "printf more >> src", "src", "dst",
         1, "kxcp: file corrupted! `dst': EIO\n"},
        // A failed write fails the copy even when the count comes out right:
        // 72 KiB promised, 72 KiB fit the volume, what the file grew by does not.
        {"grows onto a full volume",
         zeroBlock + "head -c 65536 /dev/urandom >> src && mkdir full && mount -t tmpfs -o size=72k none full",
         "head -c 8192 /dev/urandom >> src", "src", "full/dst", 1, "kxcp: Write Error: ENOSPC\n"},
        // File systems whose sizes are not their files' lengths.
        {"sysfs file", ":", "", "/sys/devices/system/cpu/online", "dst", 1, "kxcp: file corrupted! `dst': EIO\n"},
        {"proc file", ":", "", "/proc/version", "dst", 1, "kxcp: file corrupted! `dst': EIO\n"},
    };
    for (const auto& c : cases) {
        Scratch s("kxcp-test");
        const std::string kxcp = kxcpLine(GetParam(), {c.src, c.dst});
        std::string script = c.setup + " && ";
        if (c.change.empty()) {
            script += "exec " + kxcp;
        } else {
            // A full pipe on stdout holds kxcp in its zero-block report, after
            // the size was taken and the first block read.
            script += "mkfifo pipe && exec 3<>pipe && "
                      "{ dd if=/dev/zero of=pipe bs=4096 count=64 oflag=nonblock 2>/dev/null; "
                      + kxcp + " >&3 & pid=$!; "
                      "until grep -q '^" + std::to_string(SYS_writev) + " 0x1 ' /proc/$pid/syscall; do "
                      "[ -e /proc/$pid ] || break; sleep 0.01; done; " + c.change + "; "
                      "head -c 65536 <&3 >/dev/null; wait $pid; }";
        }
        auto r = inDir(s.path(), script);
        std::string err = c.err;
        // The tokens are swapped for the build's own error texts; each token is replaced once, at
        // its first place.
        for (auto [token, error] : {std::pair{"EIO", EIO}, std::pair{"ENOSPC", ENOSPC}})
            if (auto at = err.find(token); at != std::string::npos)
                err.replace(at, strlen(token), errorText(GetParam(), error));
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err, err) << c.what;
    }
}

// ---- Messages, prompts, force ----------------------------------------------------

struct Situation
{
    const char* what;
    std::string setup;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err; // "ENOENT" and "ETXTBSY" stand for the system's texts
    std::string out;
    std::vector<std::pair<std::string, std::string>> after; // path, content ("@link:T", "@absent")
};

std::string contentOf(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "@absent";
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        return "@link:" + std::string(target, size_t(std::max<ssize_t>(n, 0)));
    }
    // Anything that is neither a link nor a regular file reads as "@other".
    return S_ISREG(st.st_mode) ? readAll(path) : "@other";
}

TEST_P(Kxcp, SituationsGiveTheirMessagesAndResults)
{
    // A running program can't be opened for writing, even by root.
    const std::string busy = "printf new > a && cp /bin/sleep d && { ./d 30 & until [ \"$(readlink /proc/$!/exe)\" = "
                             "\"$PWD/d\" ]; do sleep 0.01; done; }";
    const Situation cases[] = {
        {"same file by a hard link", "printf data > a && ln a b", {"a", "b"}, "", 1,
         "kxcp: `a' and `b' are the same file\n", "", {{"a", "data"}}},
        // Writing through the link would empty the source first.
        {"same file through a link", "printf data > a && ln -s a b", {"a", "b"}, "", 1,
         "kxcp: `a' and `b' are the same file\n", "", {{"a", "data"}}},
        {"same file through a link, -a", "printf data > a && ln -s a b", {"-a", "a", "b"}, "", 1,
         "kxcp: `a' and `b' are the same file\n", "", {{"a", "data"}}},
        {"missing source", ":", {"nosuch", "d"}, "", 1, "kxcp: nosuch: ENOENT\n", "", {{"d", "@absent"}}},
        {"missing source among others", "mkdir out && printf 1 > one", {"nosuch", "one", "out"}, "", 1,
         "kxcp: nosuch: ENOENT\n", "", {{"out/one", "1"}}},
        {"directory without -R", "mkdir dir", {"dir", "d"}, "", 1, "kxcp: dir: omitting directory\n", "",
         {{"d", "@absent"}}},
        {"directory onto a file", "mkdir dir t && : > t/dir", {"-R", "dir", "t"}, "", 1,
         "kxcp: `t/dir' is not a directory\n", "", {}},
        // Without a check both would copy until the paths or the volume ran out.
        {"directory into itself", "mkdir dir && printf x > dir/f", {"-R", "dir", "dir/sub"}, "", 1,
         "kxcp: cannot copy `dir/sub' into itself\n", "", {{"dir/sub/f", "x"}, {"dir/sub/sub", "@absent"}}},
        {"link loop followed", "mkdir dir && printf x > dir/f && ln -s . dir/self", {"-R", "dir", "d"}, "", 1,
         "kxcp: cannot copy `dir/self' into itself\n", "", {{"d/f", "x"}, {"d/self", "@absent"}}},
        {"link loop kept", "mkdir dir && printf x > dir/f && ln -s . dir/self", {"-a", "dir", "d"}, "", 0, "", "",
         {{"d/f", "x"}, {"d/self", "@link:."}}},
        {"-a of a directory to a new name copies it as that name", "mkdir -p dir/sub && printf x > dir/sub/f",
         {"-a", "dir", "new"}, "", 0, "", "", {{"new/sub/f", "x"}, {"new/dir", "@absent"}}},
        {"options after the operands", "mkdir dir && printf x > dir/f", {"dir", "d", "-r"}, "", 0, "", "",
         {{"d/f", "x"}}},
        {"trailing slashes", "mkdir -p out dir && head -c 10 /dev/zero > dir/z", {"-R", "dir/", "out/"}, "", 0, "",
         "*** out/dir/z\n", {{"out/dir/z", std::string(10, '\0')}}},
        {"link onto a file", "printf old > f && ln -s target l", {"-P", "l", "f"}, "", 1, "`f' exists\n", "",
         {{"f", "old"}}},
        {"link onto a file, forced", "printf old > f && ln -s target l", {"-df", "l", "f"}, "", 0, "", "",
         {{"f", "@link:target"}}},
        {"fifo onto a file", "printf old > f && mkfifo p", {"p", "f"}, "", 1, "`f' exists\n", "", {{"f", "old"}}},
        {"dangling link as destination", "printf new > a && ln -s no/where d", {"a", "d"}, "", 1,
         "kxcp: unable to open `d': ENOENT\n", "", {{"d", "@link:no/where"}}},
        {"dangling link as destination, forced", "printf new > a && ln -s no/where d", {"-f", "a", "d"}, "", 0, "",
         "", {{"d", "new"}}},
        {"running program as destination", busy, {"a", "d"}, "", 1, "kxcp: unable to open `d': ETXTBSY\n", "", {}},
        {"running program as destination, forced", busy, {"-f", "a", "d"}, "", 0, "", "", {{"d", "new"}}},
        {"full device", "printf data > a", {"a", "/dev/full"}, "", 1, "kxcp: Write Error: ENOSPC\n", "", {}},
    };
    for (const auto& c : cases) {
        Scratch s("kxcp-test");
        // The setup runs first and kxcp only if it succeeds; a case's input is piped to the whole
        // line.
        auto r = inDir(s.path(), c.setup + " && " + kxcpLine(GetParam(), c.args), c.input);
        std::string err = c.err;
        for (auto [token, error] : {std::pair{"ENOENT", ENOENT}, std::pair{"ETXTBSY", ETXTBSY},
                                    std::pair{"ENOSPC", ENOSPC}})
            if (auto at = err.find(token); at != std::string::npos)
                err.replace(at, strlen(token), errorText(GetParam(), error));
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err, err) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        // Each listed path must then hold the content given, a link target or be absent.
        for (const auto& [path, content] : c.after)
            EXPECT_EQ(contentOf(s / path), content) << c.what << ": " << path;
    }
}

TEST_P(Kxcp, InteractiveAsksBeforeOverwritingAndTakesOnlyYes)
{
    struct Answer
    {
        std::string input;
        bool overwrite;
    };
    // The cases show that leading blanks and tabs are skipped and a y or Y then accepts, with or
    // without a newline; an empty line, end of input, "x y" and "no" keep the old file.
    const Answer answers[] = {{"y\n", true},  {"Y\n", true},   {"  yes\n", true}, {"\ty", true}, {"n\n", false},
                              {"\n", false},  {"", false},     {"x y\n", false},  {"no\n", false}};
    for (const auto& a : answers) {
        Scratch s("kxcp-test");
        // The second copy goes to a new name and must ask nothing; the && chain also needs the
        // first copy to exit with 0 even when the answer was no.
        auto r = inDir(s.path(), "printf new > a && printf old > d && printf new > n && " +
                                     kxcpLine(GetParam(), {"-i", "a", "d"}) + " && " +
                                     kxcpLine(GetParam(), {"-i", "n", "fresh"}),
                       a.input);
        EXPECT_EQ(r.status, 0) << a.input << r.err;
        EXPECT_EQ(r.err, "kxcp: overwrite `d'? ") << a.input; // and no question for a new file
        EXPECT_EQ(readAll(s / "d"), a.overwrite ? "new" : "old") << "answer " << a.input;
        EXPECT_EQ(readAll(s / "fresh"), "new");
    }
    // One line per question.
    Scratch s("kxcp-test");
    // Each question consumes one line of input, so "n" answers the first question and "y" the
    // second.
    auto r = inDir(s.path(),
                   "mkdir out && printf 1 > one && printf 2 > two && printf old > out/one && printf old > out/two && " +
                       kxcpLine(GetParam(), {"-i", "one", "two", "out"}),
                   "n\ny\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "kxcp: overwrite `out/one'? kxcp: overwrite `out/two'? ");
    EXPECT_EQ(readAll(s / "out/one"), "old");
    EXPECT_EQ(readAll(s / "out/two"), "2");
}

// ---- The command line --------------------------------------------------------------

TEST_P(Kxcp, BadCommandLinesPrintTheUsageAndFail)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* libraryComplaint; // the C library's line about the option, before the usage
    };
    const Case cases[] = {
        {{}, nullptr},           {{"a"}, nullptr},          {{"-a", "a"}, nullptr},
        {{"-x", "a", "b"}, "x"}, {{"a", "b", "-Rz"}, "z"}, {{"--all", "a", "b"}, "all"},
    };
    for (const auto& c : cases) {
        Scratch s("kxcp-test");
        auto r = inDir(s.path(), "printf x > a && exec " + kxcpLine(GetParam(), c.args));
        const std::string label = shellLine(c.args);
        EXPECT_EQ(r.status, 1) << label;
        EXPECT_EQ(r.out, "") << label;
        // No bad command line may create the destination.
        EXPECT_EQ(contentOf(s / "b"), "@absent") << label;
        if (!c.libraryComplaint) {
            EXPECT_EQ(r.err, kUsage) << label;
            continue;
        }
        // stderr is the complaint followed by the usage, so the usage's length tells where the
        // complaint ends.
        ASSERT_GT(r.err.size(), strlen(kUsage)) << label;
        const std::string complaint = r.err.substr(0, r.err.size() - strlen(kUsage));
        EXPECT_EQ(r.err.substr(complaint.size()), kUsage) << label;
        EXPECT_NE(complaint.find(c.libraryComplaint), std::string::npos) << label << ": " << complaint;
        // The complaint must be a single line naming the option, whether short as in -x and -Rz or
        // long as in --all.
        EXPECT_EQ(std::count(complaint.begin(), complaint.end(), '\n'), 1) << complaint;
    }
}

// ---- The oldest kernel ----------------------------------------------------------------

TEST(KxcpPpc, CopiesTreesWithOnlyTheCallsOfLinux2420)
{
    Scratch s("kxcp-test");
    const std::vector<std::vector<std::string>> runs = {
        {"-a", "src", "kept"},    {"-R", "src", "followed"}, {"-i", "src/f", "old"}, {"-df", "src/l", "old2"},
        {"-f", "src/p", "old3"}, {"src/f", "/dev/full"},    {"nosuch", "x"},
    };
    std::string script = "mkdir -p src/sub && printf x > src/f && head -c 9000 /dev/zero > src/sub/z && "
                         "ln -s f src/l && mkfifo src/p && mknod src/c c 1 3 && ln src/f src/h && "
                         "printf old > old && printf old > old2 && printf old > old3";
    // Runs are joined with ";" so the expected failures, such as /dev/full and nosuch, don't stop
    // the runs after them; each run is traced.
    for (const auto& args : runs)
        script += "; " + kxcpLine(Build::Ppc, args, true);
    // The "y" answers the one prompt, that of -i src/f onto old, which is why old must then hold
    // "x".
    auto r = inDir(s.path(), script, "y\n");
    // straceCalls gives the call names in the trace; every one must pass onLinux2420.
    const auto calls = straceCalls(r.err);
    for (const auto& call : calls)
        EXPECT_TRUE(onLinux2420(call)) << "kxcp calls " << call << ", which Linux 2.4.20 lacks";
    // The runs reached what a tree copy does.
    for (const char* call : {"mkdir", "getdents64", "utime", "chown", "lchown", "chmod", "symlink", "readlink",
                             "mknod", "unlink", "umask", "writev"})
        EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call << "\n" << r.err;
    EXPECT_EQ(contentOf(s / "old"), "x");
    // The zero-filled file inside the tree must come through -a intact.
    EXPECT_EQ(contentOf(s / "kept/sub/z"), std::string(9000, '\0'));
}

INSTANTIATE_TEST_SUITE_P(Receiver, Kxcp, testing::Values(Build::Ppc, Build::Host), buildLabel);

} // namespace
