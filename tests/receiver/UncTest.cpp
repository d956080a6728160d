// unc, both builds, against util-linux: trees made here are packed by
// mkfs.cramfs in either byte order, then unpacked by unc (inside namespaces
// of its own) and by fsck.cramfs --extract; both results must match the tree
// entry by entry. Damaged images fail with one line and make nothing outside
// the target folder.
#include "receiver/Scratch.h"
#include "support/IsolatedRun.h"
#include "support/SeededBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char* const kMkfs = "/sbin/mkfs.cramfs";
const char* const kFsck = "/sbin/fsck.cramfs";
// Where a firmware image's squashfs part begins, behind the cramfs.
const size_t kSquashfsAt = 0x120000;

// The whole file as bytes; a file that can't be opened gives an empty string, since both iterators
// then stand at the end at once.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// The shell text of one unc run of the given build, so that tests can put it after "cd ... &&
// exec" and name the target relative to the scratch folder.
std::string uncLine(Build build, const std::vector<std::string>& args)
{
    return shellLine(receiverCommand({build, "unc", args}));
}

// Runs the script with /bin/sh -c through runIsolated; the result carries the exit status and what
// went to stdout and stderr.
RunResult shell(const std::string& script)
{
    return runIsolated({"/bin/sh", "-c", script});
}

// ---- A tree with every kind of entry --------------------------------------

void put(const std::string& path, const std::string& data, mode_t mode, uid_t uid = 0, gid_t gid = 0)
{
    // The mode is set after the owner, because on Linux chown clears the setuid and setgid bits of
    // a file; in the other order, "/setuid" would lose its 04755.
    writeAll(path, data);
    chown(path.c_str(), uid, gid);
    chmod(path.c_str(), mode);
}

void node(const std::string& path, mode_t mode, dev_t dev, uid_t uid = 0, gid_t gid = 0)
{
    // A fifo needs mkfifo, which takes only the permission bits; devices go through mknod with
    // their type bits and dev number. Either way chmod follows, so the umask can't narrow the
    // mode.
    if (S_ISFIFO(mode))
        mkfifo(path.c_str(), mode & 07777);
    else
        mknod(path.c_str(), mode, dev);
    chown(path.c_str(), uid, gid);
    chmod(path.c_str(), mode & 07777);
}

// The folder is made private first and given its owner and final mode afterwards, so modes such as
// 01777 or 0555 end up exactly as asked.
void dir(const std::string& path, mode_t mode, uid_t uid = 0, gid_t gid = 0)
{
    mkdir(path.c_str(), 0700);
    chown(path.c_str(), uid, gid);
    chmod(path.c_str(), mode);
}

// lchown changes the link itself, never its target, which may dangle or lie outside the tree.
void link(const std::string& path, const std::string& target, uid_t uid = 0, gid_t gid = 0)
{
    symlink(target.c_str(), path.c_str());
    lchown(path.c_str(), uid, gid);
}

// Owners within what cramfs keeps: 16-bit user, 8-bit group ids.
void makeTree(const std::string& t)
{
    // Numbered lines are added until there are at least 30000 bytes, so the text spans several
    // 4096-byte blocks and its lines repeat.
    const std::string text = [] {
        std::string s;
        for (int i = 0; s.size() < 30000; i++)
            s += "line " + std::to_string(i) + " of a compressible file\n";
        return s;
    }();
    const std::string noise = seededBytes(20000, 7);
    dir(t, 0755);
    put(t + "/small", "hello\n", 0644);
    // 4096 bytes fill one block exactly; the next file's 4097 spill a single byte into a second.
    // Group 255 is the largest an 8-bit id holds.
    put(t + "/one block", noise.substr(0, 4096), 0600, 1000, 100);
    put(t + "/block and a byte", noise.substr(0, 4097), 0640, 65534, 255);
    put(t + "/multi", text, 0444, 1, 2);
    put(t + "/noise", noise + text.substr(0, 5000), 0755, 500, 50);
    // Sixteen all-zero blocks: the file whose disk use the holes check at the end of the first
    // test measures.
    put(t + "/zeros", std::string(65536, '\0'), 0644);
    // Zero blocks between data, and at the end: the file's size is all that is left of the last one.
    put(t + "/holes", noise.substr(0, 100) + std::string(3 * 4096, '\0') + "middle" + std::string(9000, '\0'), 0640);
    // One block of data, then one block of zeros, so the file ends in a hole.
    put(t + "/ends in a hole", noise.substr(0, 4096) + std::string(4096, '\0'), 0644);
    put(t + "/empty", "", 0600, 7, 8);
    put(t + "/setuid", "#!/bin/sh\n", 04755, 0, 0);
    put(t + "/setgid", "x", 02710, 3, 4);
    put(t + "/odd mode", "y", 0407, 123, 45);
    dir(t + "/empty dir", 0755);
    dir(t + "/sticky", 01777);
    dir(t + "/a", 0750, 11, 12);
    dir(t + "/a/b", 0555); // read-only, and still filled
    dir(t + "/a/b/c", 0700, 13, 14);
    put(t + "/a/b/c/deep", text.substr(0, 10000), 0644, 15, 16);
    put(t + "/a/b/file", "in a read-only folder", 0444);
    link(t + "/relative link", "small");
    link(t + "/a/up", "../small", 21, 22);
    link(t + "/absolute link", "/etc/passwd");
    link(t + "/dangling", "no/such/place");
    node(t + "/fifo", S_IFIFO | 0640, 0, 9, 10);
    node(t + "/null", S_IFCHR | 0666, makedev(1, 3));
    node(t + "/tty", S_IFCHR | 0620, makedev(4, 64), 0, 5);
    node(t + "/sda1", S_IFBLK | 0660, makedev(8, 1), 0, 6);
    node(t + "/hda", S_IFBLK | 0640, makedev(3, 0), 2, 3);
    put(t + "/caf\xc3\xa9", "accented", 0644);
    put(t + "/raw \xff\xfe bytes", "latin", 0644);
    // 252 bytes is the longest name a 6-bit length field can hold when it counts units of 4: 63 ×
    // 4.
    put(t + "/" + std::string(252, 'n'), "longest name", 0644);
    dir(t + "/dir with blanks", 0711, 30, 31);
    put(t + "/dir with blanks/file with blanks", "b", 0644);
    // Binding a Unix socket leaves a socket file at the path, and closing the descriptor keeps it
    // there; its mode is set afterwards.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, (t + "/socket").c_str(), sizeof a.sun_path - 1);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
    chmod((t + "/socket").c_str(), 0750);
}

// Every entry under root, by its path from there: type, mode, owner and what
// the type holds. Times are left out: cramfs keeps none.
std::map<std::string, std::string> describe(const std::string& root)
{
    // Keys are paths relative to root, the root itself being "". A char device 1,3 with mode 0666
    // owned by root reads "666 0:0 char 1,3".
    std::map<std::string, std::string> entries;
    std::function<void(const std::string&)> walk = [&](const std::string& rel) {
        const std::string path = root + rel;
        struct stat st;
        // lstat keeps links unfollowed; an entry that vanishes during the walk is recorded as
        // "absent" and not skipped.
        if (lstat(path.c_str(), &st) != 0) {
            entries[rel] = "absent";
            return;
        }
        std::ostringstream d;
        d << std::oct << (st.st_mode & 07777) << std::dec << ' ' << st.st_uid << ':' << st.st_gid;
        // Both the stated size and the bytes actually read are recorded, so a file whose size and
        // contents disagree shows up.
        if (S_ISREG(st.st_mode)) {
            const std::string data = readAll(path);
            d << " file " << st.st_size << " bytes, read " << data.size() << ", digest "
              << std::hash<std::string>{}(data);
        } else if (S_ISLNK(st.st_mode)) {
            d << " link to " << std::filesystem::read_symlink(path).string();
        } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            d << (S_ISCHR(st.st_mode) ? " char " : " block ") << major(st.st_rdev) << ',' << minor(st.st_rdev);
        } else if (S_ISFIFO(st.st_mode)) {
            d << " fifo";
        } else if (S_ISSOCK(st.st_mode)) {
            d << " socket";
        } else if (S_ISDIR(st.st_mode)) {
            d << " dir";
            // Directories recurse through the std::function, which is how the lambda calls itself;
            // the folder's own line is stored after its children.
            for (const auto& e : std::filesystem::directory_iterator(path))
                walk(rel + "/" + e.path().filename().string());
        }
        entries[rel] = d.str();
    };
    walk("");
    return entries;
}

// The entries that differ, one line each; empty when the trees agree.
std::string differences(const std::map<std::string, std::string>& got,
                        const std::map<std::string, std::string>& want)
{
    // Missing and changed entries come from a pass over want, extra ones from a pass over got;
    // each part is in path order, since both are maps.
    std::string text;
    for (const auto& [path, what] : want) {
        auto it = got.find(path);
        if (it == got.end())
            text += "missing " + path + " (" + what + ")\n";
        else if (it->second != what)
            text += path + ": " + it->second + ", wanted " + what + "\n";
    }
    for (const auto& [path, what] : got)
        if (!want.count(path))
            text += "extra " + path + " (" + what + ")\n";
    return text;
}

// This fsck.cramfs refuses the holes flag, though it reads holes: its copy of
// the image goes without the flag, the checksum made again.
std::string withoutHolesFlag(std::string image, bool big)
{
    // Words are read in the image's byte order: most significant byte first when big is set.
    auto word = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= uint32_t(uint8_t(image[at + i])) << (big ? 24 - 8 * i : 8 * i);
        return v;
    };
    auto setWord = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            image[at + i] = char(v >> (big ? 24 - 8 * i : 8 * i));
    };
    const uint32_t size = word(4);
    // Only bit 0x100 is cleared; the size at offset 4 is kept and bounds the checksum below.
    setWord(8, word(8) & ~0x100u);
    // The checksum field is zeroed first, so the CRC is taken over the superblock with its own
    // field empty, then written there.
    setWord(32, 0);
    // CRC-32 as zlib's crc32() computes it, over the whole file system.
    uint32_t crc = 0xffffffff;
    // Bit by bit, with the reflected polynomial 0xedb88320, from an all-ones start; the result is
    // inverted when it is stored.
    for (size_t i = 0; i < size; i++) {
        crc ^= uint8_t(image[i]);
        for (int k = 0; k < 8; k++)
            crc = crc & 1 ? (crc >> 1) ^ 0xedb88320 : crc >> 1;
    }
    setWord(32, ~crc);
    return image;
}

// As a firmware image is: the cramfs, padding, and a squashfs part behind it.
std::string padded(const std::string& image)
{
    // The image must be shorter than kSquashfsAt, or resize would cut it. The tail after the
    // padding checks that unc stops at the size the cramfs states instead of reading to the end of
    // the file.
    std::string out = image;
    out.resize(kSquashfsAt, '\xff');
    return out + "sqsh" + seededBytes(70000, 3);
}

class Unc : public testing::TestWithParam<Build>
{
};

// Names each instance by its build, so a failure shows which one unc was run as.
std::string buildLabel(const testing::TestParamInfo<Build>& info) { return buildName(info.param); }

// ---- Both byte orders, with and without holes, against fsck.cramfs ---------------

TEST_P(Unc, UnpacksWhatFsckExtractsAndWhatWasPacked)
{
    struct Packing
    {
        const char* order;
        bool holes;
    };
    // Big-endian is also packed without -z; "-v" then keeps the argument list the same length.
    const Packing packings[] = {{"big", true}, {"little", true}, {"big", false}};
    for (const auto& p : packings) {
        const std::string label = std::string(p.order) + (p.holes ? " with holes" : " without holes");
        Scratch s("unc-test");
        makeTree(s / "tree");
        auto made = shell(shellLine({kMkfs, "-N", p.order, p.holes ? "-z" : "-v", s / "tree", s / "fs"}) +
                          " >/dev/null");
        ASSERT_EQ(made.status, 0) << made.err;
        const std::string image = readAll(s / "fs");
        writeAll(s / "img", padded(image));
        // fsck.cramfs gets the bare image, without the firmware padding, and with the holes flag
        // stripped only when -z was used.
        writeAll(s / "fsck.img", p.holes ? withoutHolesFlag(image, std::string(p.order) == "big") : image);

        // A successful unpack must print nothing at all, on either stream.
        auto r = shell(uncLine(GetParam(), {s / "out", s / "img"}));
        EXPECT_EQ(r.status, 0) << label << "\n" << r.err;
        EXPECT_EQ(r.out + r.err, "") << label;
        // With umask 0, fsck's extracted modes are not narrowed, so they can match the tree's.
        auto f = shell("umask 0 && " + shellLine({kFsck, "--extract=" + s / "fsck", s / "fsck.img"}));
        ASSERT_EQ(f.status, 0) << label << ": fsck " << f.err;

        const auto got = describe(s / "out");
        EXPECT_EQ(differences(got, describe(s / "fsck")), "") << label << ": against fsck.cramfs";
        // The fixed list below compares only a prefix of each description, so a file's digest is
        // left out of it.
        EXPECT_EQ(differences(got, describe(s / "tree")), "") << label << ": against the tree";
        // What each kind turns into, whoever unpacked it.
        for (const auto& [path, what] : std::map<std::string, std::string>{
                 {"/null", "666 0:0 char 1,3"},
                 {"/sda1", "660 0:6 block 8,1"},
                 {"/fifo", "640 9:10 fifo"},
                 {"/socket", "750 0:0 socket"},
                 {"/setuid", "4755 0:0 file 10 bytes"},
                 {"/absolute link", "777 0:0 link to /etc/passwd"},
                 {"/a/b", "555 0:0 dir"},
                 {"/empty dir", "755 0:0 dir"}})
            EXPECT_EQ(got.count(path) ? got.at(path).substr(0, what.size()) : "absent", what) << label;

        // A hole takes no room on the disk.
        struct stat st;
        // st_blocks counts 512-byte units; the 65536 zero bytes must take fewer, which is required
        // only of images packed with -z.
        ASSERT_EQ(stat((s / "out/zeros").c_str(), &st), 0);
        if (p.holes)
            EXPECT_LT(st.st_blocks * 512, st.st_size) << label << ": zeros written out";
    }
}

// ---- The target folder ---------------------------------------------------------------

TEST_P(Unc, TargetIsMadeWhenMissingAndMustBeAFolder)
{
    struct Case
    {
        const char* what;
        std::string setup; // shell text run in the scratch folder
        std::string target;
        int status;
        std::string err; // a part of the one line
    };
    // The folder cases need no error; the rest must fail before anything lands outside, through a
    // link planted by setup.
    const Case cases[] = {
        {"missing", ":", "out", 0, ""},
        {"an empty folder", "mkdir out", "out", 0, ""},
        {"a folder given with a slash", "mkdir out", "out/", 0, ""},
        {"a file", "printf keep > out", "out", 1, "unc: out: "},
        {"under a missing folder", ":", "no/out", 1, "unc: no/out: "},
        // A link already there is never followed, whatever its name in the image.
        {"holding a link where the image has a folder", "mkdir out outside && ln -s ../outside out/d", "out", 1,
         "unc: out/d: "},
        {"holding a link where the image has a file", "mkdir out outside && ln -s ../outside/f out/f", "out", 1,
         "unc: out/f: "},
    };
    // Each case gets a fresh scratch folder and the same small image: a folder d holding inner,
    // and a file f.
    for (const auto& c : cases) {
        Scratch s("unc-test");
        dir(s / "tree", 0755);
        dir(s / "tree/d", 0755);
        put(s / "tree/d/inner", "inner", 0644);
        put(s / "tree/f", "file", 0644);
        ASSERT_EQ(shell(shellLine({kMkfs, "-N", "big", s / "tree", s / "img"})).status, 0);
        // The setup runs in the scratch folder, and the target is relative, so the error names it
        // as given, e.g. "unc: out/d: ".
        auto r = shell("cd " + shellQuote(s.path()) + " && " + c.setup + " && exec " +
                       uncLine(GetParam(), {c.target, "img"}));
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "") << c.what;
            EXPECT_EQ(differences(describe(s / "out"), describe(s / "tree")), "") << c.what;
            continue;
        }
        // rfind at position 0 is a prefix test: the line must begin with the case's text.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(s / "outside/inner")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(s / "outside/f")) << c.what;
        // A plain file in the target's place must be left as it was.
        if (std::string(c.what) == "a file")
            EXPECT_EQ(readAll(s / "out"), "keep");
    }
}

TEST_P(Unc, BadCommandLinesPrintTheUsageAndFail)
{
    // No arguments, one, and three: each must print the usage text exactly, fail with 1 and make
    // no target.
    const std::vector<std::string> cases[] = {{}, {"out"}, {"out", "img", "more"}};
    for (const auto& args : cases) {
        Scratch s("unc-test");
        auto r = shell("cd " + shellQuote(s.path()) + " && exec " + uncLine(GetParam(), args));
        EXPECT_EQ(r.status, 1) << shellLine(args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Usage: unc DIR IMAGE\nUnpacks the cramfs file system at the start of IMAGE into DIR.\n");
        EXPECT_FALSE(std::filesystem::exists(s / "out"));
    }
}

// ---- Damaged images ---------------------------------------------------------------------

// A big-endian image as the receivers' are, read and changed in place.
struct Image
{
    std::string bytes;

    struct Entry
    {
        size_t at; // of the inode
        uint32_t mode, uid, gid, size, nameLen, offset;
        std::string name;
    };

    uint32_t word(size_t at) const
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v = v << 8 | uint8_t(bytes.at(at + i));
        return v;
    }
    void setWord(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            bytes.at(at + i) = char(v >> (24 - 8 * i));
    }
    Entry inode(size_t at) const
    {
        // Three words per inode: mode and uid in the first; size (24 bits) and gid (8) in the
        // second; name length and offset in the third, both in units of 4. A third word of
        // 0x08000010 gives an 8-byte name and offset 64.
        const uint32_t a = word(at), b = word(at + 4), c = word(at + 8);
        Entry e{at, a >> 16, a & 0xffff, b & 0xff, b >> 8, (c >> 26) * 4, (c & 0x3ffffff) * 4, ""};
        // c_str() drops the zero padding that fills a name up to a multiple of 4.
        e.name = bytes.substr(at + 12, e.nameLen).c_str();
        return e;
    }
    void put(const Entry& e)
    {
        // The reverse of inode(): nameLen and offset lose any remainder of 4, so callers pass
        // multiples of 4.
        setWord(e.at, e.mode << 16 | e.uid);
        setWord(e.at + 4, e.size << 8 | e.gid);
        setWord(e.at + 8, (e.nameLen / 4) << 26 | e.offset / 4);
    }
    // The entry at a path of names below the root.
    Entry find(const std::vector<std::string>& names) const
    {
        // The root inode sits at 64. Each name is looked for among its folder's entries, which are
        // 12 bytes each plus the padded name, and a missing one throws, so the path must run
        // through intact directories.
        Entry dir = inode(64);
        for (const auto& name : names) {
            size_t pos = dir.offset;
            for (;;) {
                if (pos >= dir.offset + dir.size)
                    throw std::runtime_error("no entry " + name);
                Entry e = inode(pos);
                if (e.name == name) {
                    dir = e;
                    break;
                }
                pos += 12 + e.nameLen;
            }
        }
        return dir;
    }
    // The new name replaces the old in place and is zero-padded or cut to the old length; an empty
    // name leaves only zeros, read back as "".
    void rename(const std::vector<std::string>& path, const std::string& name)
    {
        const Entry e = find(path);
        std::string padded = name;
        padded.resize(e.nameLen, '\0');
        bytes.replace(e.at + 12, e.nameLen, padded);
    }
};

// A superblock case fails before the target exists, and its message names the image ("unc: img")
// instead of the target.
struct Damage
{
    const char* what;
    std::function<void(Image&)> damage;
    std::string err; // a part of the one line, after the "unc: " and a path
    bool superblock; // found before anything is made
};

// 10 bytes of text and 200 letters: 210, padded to 212, within the 252 a name can have.
const std::string kLongName = "line\nbreak" + std::string(200, 'n');

TEST_P(Unc, DamagedImagesFailWithOneLineAndStayInside)
{
    using E = Image::Entry;
    const Damage cases[] = {
        {"empty file", [](Image& i) { i.bytes.clear(); }, ": not a cramfs image", true},
        {"shorter than a superblock", [](Image& i) { i.bytes.resize(40); }, ": not a cramfs image", true},
        {"bad magic", [](Image& i) { i.bytes[1] ^= 0x55; }, ": not a cramfs image", true},
        {"bad signature", [](Image& i) { i.bytes[20] = 'x'; }, ": not a cramfs image", true},
        {"cut short", [](Image& i) { i.bytes.resize(i.word(4) - 1); }, ": cut short: the file system has", true},
        {"huge size in the superblock", [](Image& i) { i.setWord(4, 0xffffffff); },
         ": cut short: the file system has 4294967295 bytes", true},
        {"size below the superblock's", [](Image& i) { i.setWord(4, 60); }, "smaller than its superblock", true},
        {"unknown feature", [](Image& i) { i.setWord(8, i.word(8) | 0x800); },
         ": unsupported feature flags 0x00000803", true},
        {"root no directory",
         [](Image& i) {
             // The root keeps its entries but becomes a regular file.
             E root = i.inode(64);
             root.mode = S_IFREG | 0644;
             i.put(root);
         },
         ": damaged superblock: the root is no directory", true},
        {"directory past the end",
         [](Image& i) {
             E d = i.find({"d"});
             // The file system size is rounded up to a multiple of 4, the unit offsets are stored
             // in: a size of 4097 gives 4100, at or past the end.
             d.offset = (i.word(4) + 3) & ~3u;
             i.put(d);
         },
         "/d: reaches past the end of the file system", false},
        {"directory leading back to the root",
         [](Image& i) {
             // d is given the root's own entries, so walking it would lead back up.
             E d = i.find({"d"});
             d.offset = i.inode(64).offset;
             d.size = i.inode(64).size;
             i.put(d);
         },
         "/d: damaged directory: its entries come before it", false},
        {"entry longer than its directory",
         [](Image& i) {
             // 14 bytes hold the first entry's 12-byte header but never its name, which takes at
             // least 4 more.
             E root = i.inode(64);
             root.size = 14;
             i.put(root);
         },
         ": damaged directory entry", false},
        {"block table past the end",
         [](Image& i) {
             E f = i.find({"e"});
             f.offset = (i.word(4) + 3) & ~3u;
             i.put(f);
         },
         "/e: reaches past the end of the file system", false},
        {"huge file size",
         [](Image& i) {
             E f = i.find({"e"});
             // The largest size the 24-bit field holds.
             f.size = 0xffffff;
             i.put(f);
         },
         "/e: ", false},
        {"block going backwards",
         [](Image& i) {
             // The first word of the block table is where the first block ends; pointing it at the
             // table itself makes that block end before its data starts.
             E f = i.find({"d", "f"});
             i.setWord(f.offset, f.offset);
         },
         "/d/f: damaged block table", false},
        {"compressed data damaged",
         [](Image& i) {
             E f = i.find({"d", "f"});
             // f's 5000 bytes take two 4096-byte blocks, so its table is two words and the first
             // block's data starts 8 bytes after it.
             const size_t start = f.offset + 8, end = i.word(f.offset);
             i.bytes[(start + end) / 2] ^= 0x5a;
         },
         "/d/f: ", false},
        {"unknown file type",
         [](Image& i) {
             E f = i.find({"e"});
             // Permission bits alone, with no file type in the mode.
             f.mode = 0644;
             i.put(f);
         },
         "/e: unknown file type", false},
        // The whole name shows, its line break as "?": the reason is not cut off, and stays on one line.
        {"long name with a line break, of no known type",
         [](Image& i) {
             E f = i.find({kLongName});
             f.mode = 0644;
             i.put(f);
         },
         "/line?break" + std::string(200, 'n') + ": unknown file type", false},
        {"name with a slash", [](Image& i) { i.rename({"e"}, "../e"); }, "/../e: not allowed as a name", false},
        {"name ..", [](Image& i) { i.rename({"d"}, ".."); }, "/..: not allowed as a name", false},
        {"name .", [](Image& i) { i.rename({"d"}, "."); }, "/.: not allowed as a name", false},
        {"empty name", [](Image& i) { i.rename({"e"}, ""); }, "/: not allowed as a name", false},
        // Names an image can't have twice: a link first, then what would be made through it.
        {"folder named as a link before it", [](Image& i) { i.rename({"d"}, "c"); }, "/c: ", false},
        {"file named as a link before it", [](Image& i) { i.rename({"e"}, "b"); }, "/b: ", false},
        {"fifo named as a link before it", [](Image& i) { i.rename({"p"}, "b"); }, "/b: ", false},
    };

    // The image is packed once; every case damages its own copy, and the links b and c give names
    // that would reach outside if unc followed them.
    Scratch base("unc-test");
    dir(base / "tree", 0755);
    // Unpacked into out/, these lead to the test's own folder outside.
    link(base / "tree/b", "../outside/victim");
    link(base / "tree/c", "../outside");
    dir(base / "tree/d", 0755);
    put(base / "tree/d/f", seededBytes(5000, 11), 0644);
    link(base / "tree/d/l", "f");
    put(base / "tree/e", "hello", 0644);
    put(base / ("tree/" + kLongName), "long", 0644);
    node(base / "tree/p", S_IFIFO | 0644, 0);
    ASSERT_EQ(shell(shellLine({kMkfs, "-N", "big", base / "tree", base / "img"})).status, 0);
    const std::string good = readAll(base / "img");

    for (const auto& c : cases) {
        Scratch s("unc-test");
        // Each case gets a fresh scratch folder, with a victim file that must keep its contents.
        dir(s / "outside", 0755);
        put(s / "outside/victim", "untouched", 0644);
        Image image{good};
        c.damage(image);
        writeAll(s / "img", image.bytes);

        auto r = shell("cd " + shellQuote(s.path()) + " && exec " + uncLine(GetParam(), {"out", "img"}));
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        // A superblock fault names the image, any later one the target.
        const std::string who = c.superblock ? "unc: img" : "unc: out";
        EXPECT_EQ(r.err.rfind(who, 0), 0u) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
        if (c.superblock)
            EXPECT_FALSE(std::filesystem::exists(s / "out")) << c.what;

        // Nothing beside the image, the target and the outside folder as it was.
        std::vector<std::string> names;
        // The folder is listed and sorted, so the comparison doesn't depend on directory order.
        for (const auto& e : std::filesystem::directory_iterator(s.path()))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = {"img", "outside"};
        if (!c.superblock)
            expected.insert(expected.begin() + 1, "out");
        EXPECT_EQ(names, expected) << c.what;
        // Two entries: the folder itself, keyed "", and the victim.
        EXPECT_EQ(describe(s / "outside").size(), 2u) << c.what;
        EXPECT_EQ(readAll(s / "outside/victim"), "untouched") << c.what;
    }
}

// unc is checked both as built for the receiver and for the host.
INSTANTIATE_TEST_SUITE_P(Receiver, Unc, testing::Values(Build::Ppc, Build::Host), buildLabel);

} // namespace
