/*
 * Tests the halver command on both builds. Each test builds an image with a total length and then
 * four length-prefixed sections: a first section, a second stage, boot pages and root pages. It
 * runs halver in a fresh work folder and checks that bootsplit.tmp and rootsplit.tmp hold the boot
 * and root data with each page's spare bytes dropped. The suite makes big-endian JFFS2 file
 * systems once in SetUpTestSuite, and SetUp and TearDown give each test its own folder. withSpare
 * and nfi turn plain data into the page and section framing. After every failure the tests require
 * that only the input is left behind.
 */
#include "receiver/FlashFixture.h"

#include <cstdlib>
#include <set>

namespace {

namespace fs = std::filesystem;

// kPage is the 528 bytes a page takes in the image; the split keeps the first 512 of each and
// drops the other 16.
constexpr size_t kData = 512, kSpare = 16, kPage = kData + kSpare;
// 32 pages of 512 data bytes make the 16 KiB erase block that mkfs.jffs2 is given with -e.
constexpr size_t kPagesPerBlock = 32; // a DM7020's NAND: 16 KiB erase blocks

// Four bytes, most significant first: 3000 (0x00000BB8) gives 00 00 0B B8, the form of every
// length in the image.
std::string be32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The pages as the NAND holds them and the image carries them: each 512 data
// bytes followed by 16 spare bytes, ECC at 0-3 and 6-7, the bad-block bytes
// 4-5 clear, and in the first page of each erase block the JFFS2 clean marker
// that NAND keeps out of the data.
std::string withSpare(const std::string& data, unsigned seed)
{
    // Six seeded bytes per page stand in for ECC, so spare bytes differ from page to page and
    // between seeds; callers pass whole pages only, as the per-page substr calls need.
    const std::string ecc = seededBytes(data.size() / kData * 6, seed);
    std::string pages;
    for (size_t page = 0; page * kData < data.size(); page++) {
        pages += data.substr(page * kData, kData);
        std::string spare = ecc.substr(page * 6, 4) + "\xff\xff" + ecc.substr(page * 6 + 4, 2);
        // Only pages 0, 32, 64 and so on start an erase block; page 33, for example, gets eight
        // 0xff bytes here.
        spare +=
            page % kPagesPerBlock == 0 ? std::string("\x19\x85\x20\x03\x00\x00\x00\x08", 8) : std::string(8, '\xff');
        pages += spare;
    }
    return pages;
}

// The first section and the second stage, which the split passes over.
const std::string kFirst = std::string("NFI1DM7020\0\0", 12) + seededBytes(20, 11);
// 3000 bytes is not a whole number of pages, so the split can only skip the second stage by its
// length.
const std::string kStage2 = seededBytes(3000, 12);

// total length, then each section behind its length.
std::string nfi(const std::string& bootPages, const std::string& rootPages, const std::string& first = kFirst)
{
    // The total length counts the body but not its own four bytes, so the first length sits at
    // offset 4 and the first section at offset 8.
    const std::string body = be32(uint32_t(first.size())) + first + be32(uint32_t(kStage2.size())) + kStage2 +
                             be32(uint32_t(bootPages.size())) + bootPages + be32(uint32_t(rootPages.size())) +
                             rootPages;
    return be32(uint32_t(body.size())) + body;
}

// Parameterised on Build, so every test runs once against each build listed at the instantiation.
class Halver : public testing::TestWithParam<Build>
{
protected:
    // Big-endian JFFS2 images of a boot and a root folder, made once.
    static void SetUpTestSuite()
    {
        // mkdtemp rewrites the XXXXXX in the buffer, which therefore names the created folder
        // after the call.
        std::string tmpl = std::string(BUILD_DIR) + "/tests/jffs2-XXXXXX";
        // An ASSERT here only leaves SetUpTestSuite; s_boot then stays empty and SetUp stops every
        // test on it.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        const std::string dir = tmpl;
        fs::create_directories(dir + "/boot");
        fs::create_directories(dir + "/root/etc");
        fs::create_directories(dir + "/root/bin");
        put(dir + "/boot/vmlinux.gz", seededBytes(20000, 1));
        put(dir + "/root/etc/hostname", "dm7020\n");
        put(dir + "/root/bin/tool", seededBytes(60000, 2));
        for (const char* part : {"boot", "root"}) {
            // -b makes a big-endian image, -n leaves out clean markers, which withSpare puts in
            // the spare bytes instead, and -p pads the output to whole 16 KiB erase blocks; SetUp
            // checks the root image's size against that.
            const std::string command = shellLine({"mkfs.jffs2", "-b", "-n", "-f", "-q", "-p", "-e", "16KiB", "-r",
                                                   dir + "/" + part, "-o", dir + "/" + part + ".jffs2"});
            // The command goes through the shell, so mkfs.jffs2 must be found on PATH.
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        s_boot = bytesOf(dir + "/boot.jffs2");
        s_root = bytesOf(dir + "/root.jffs2");
        // Only the image bytes are kept; the source folders and image files go at once.
        fs::remove_all(dir);
    }

    void SetUp() override
    {
        ASSERT_FALSE(s_boot.empty());
        ASSERT_EQ(s_boot.substr(0, 2), "\x19\x85") << "not big-endian JFFS2";
        // A whole number of erase blocks keeps page counts exact, which the offsets in
        // ShortOrDamagedImageFailsWithoutOutput depend on.
        ASSERT_EQ(s_root.size() % (kData * kPagesPerBlock), 0u);
        std::string tmpl = std::string(BUILD_DIR) + "/tests/halver-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        work = tmpl;
    }
    void TearDown() override { fs::remove_all(work); }

    // halver with args, in the work folder.
    RunResult run(const std::vector<std::string>& args)
    {
        // The shell changes into the work folder so the outputs, named relative to it, land there,
        // and exec leaves halver's own status as the result.
        return runIsolated(
            {"/bin/sh", "-c",
             "cd " + shellQuote(work) + " && exec " + shellLine(receiverCommand({GetParam(), "halver", args}))});
    }

    // Only names directly in the work folder, compared as a set, so any stray file left by halver
    // shows up in the tests.
    std::set<std::string> files() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(work))
            names.insert(entry.path().filename().string());
        return names;
    }
    std::string output(const std::string& name) const { return bytesOf(work + "/" + name); }

    // Filled once per suite and only read afterwards by every test and build.
    static std::string s_boot, s_root;
    std::string work;
};

std::string Halver::s_boot, Halver::s_root;

// What the work folder holds after a successful split: the input and the two outputs.
const std::set<std::string> kSplit = {"img", "bootsplit.tmp", "rootsplit.tmp"};

TEST_P(Halver, SplitsIntoTheBootAndRootFileSystems)
{
    // Outputs from an earlier run, longer or shorter, are replaced whole.
    const std::string earlier[] = {"", std::string(s_root.size() * 2, 'x'), "short"};
    // The first pass starts with no outputs; the second starts with files twice as long as the
    // root data, which must be truncated; the third starts with short ones.
    for (const auto& stale : earlier) {
        if (!stale.empty()) {
            put(work + "/bootsplit.tmp", stale);
            put(work + "/rootsplit.tmp", stale);
        }
        // Seeds 3 and 4 give the boot and root parts different spare bytes.
        put(work + "/img", nfi(withSpare(s_boot, 3), withSpare(s_root, 4)));
        auto r = run({"img"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        // Compared with == so a mismatch prints this message rather than two binary strings.
        EXPECT_TRUE(output("bootsplit.tmp") == s_boot) << "boot part, earlier output " << stale.size() << " bytes";
        EXPECT_TRUE(output("rootsplit.tmp") == s_root) << "root part, earlier output " << stale.size() << " bytes";
        EXPECT_EQ(files(), kSplit) << "the first section or the second stage went somewhere";
    }
}

// A part whose length is not whole pages keeps the data bytes of its last piece and drops any
// partial spare bytes.
TEST_P(Halver, LastPageShorterThanAWholeOneGivesTheDataItHas)
{
    const std::string boot = seededBytes(2 * kData, 5), root = seededBytes(3 * kData, 6);
    const std::string tail300 = seededBytes(300, 7), tail512 = seededBytes(kData, 8);
    struct Case
    {
        const char* what;
        std::string bootPart, rootPart, boot, root;
    } cases[] = {
        {"boot part", withSpare(boot, 1) + tail300, withSpare(root, 2), boot + tail300, root},
        {"root part, data cut", withSpare(boot, 1), withSpare(root, 2) + tail300, boot, root + tail300},
        {"root part, spare bytes cut", withSpare(boot, 1), withSpare(root, 2) + tail512 + "\x55\x66\x77", boot,
         root + tail512},
        {"empty parts", "", "", "", ""},
    };
    // Each case overwrites the image and the outputs of the case before it.
    for (const auto& c : cases) {
        put(work + "/img", nfi(c.bootPart, c.rootPart));
        auto r = run({"img"});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_TRUE(output("bootsplit.tmp") == c.boot) << c.what;
        EXPECT_TRUE(output("rootsplit.tmp") == c.root) << c.what;
    }
}

// The installer would mount what a short image left: it must fail, and leave nothing.
TEST_P(Halver, ShortOrDamagedImageFailsWithoutOutput)
{
    // With kFirst at 32 bytes, l2At is 4 + 4 + 32 = 40, l3At is 40 + 4 + 3000 = 3044, and l4At
    // adds 4 plus 528 bytes for each boot page.
    const std::string image = nfi(withSpare(s_boot, 3), withSpare(s_root, 4));
    // Where the lengths after the total one lie.
    const size_t l2At = 8 + kFirst.size(), l3At = l2At + 4 + kStage2.size(),
                 l4At = l3At + 4 + s_boot.size() / kData * kPage;
    std::string hugeFirst = image;
    // A first length of 0xffffffff claims about 4 GiB, far beyond the file.
    hugeFirst.replace(4, 4, "\xff\xff\xff\xff");
    std::string longRoot = image;
    // The root length claims one page more than the image carries.
    longRoot.replace(l4At, 4, be32(uint32_t(s_root.size() / kData * kPage + kPage)));
    const std::string early = "halver: Input image ends early: in ";
    struct Case
    {
        const char* what;
        std::string bytes, err;
    } cases[] = {
        {"empty", "", early + "its total length\n"},
        {"in the first length", image.substr(0, 6), early + "the first section\n"},
        {"in the first section", image.substr(0, 8 + 5), early + "the first section\n"},
        {"in the second stage's length", image.substr(0, l2At + 2), early + "the second stage\n"},
        {"in the second stage", image.substr(0, l2At + 4 + 100), early + "the boot part\n"},
        {"in the boot length", image.substr(0, l3At + 2), early + "the boot part\n"},
        {"in a boot page", image.substr(0, l3At + 4 + 3 * kPage + 200), early + "the boot part\n"},
        {"before the root length", image.substr(0, l4At), early + "the root part\n"},
        {"in the root part's data", image.substr(0, l4At + 4 + 10 * kPage + 100), early + "the root part\n"},
        {"in the last spare bytes", image.substr(0, image.size() - 7), early + "the root part\n"},
        // Read in pieces, not asked for as memory at once.
        {"first section longer than the file", hugeFirst, early + "the first section\n"},
        {"root part longer than the file", longRoot, early + "the root part\n"},
    };
    // An image cut inside a length is reported against the section that length introduces, and one
    // cut in the second stage is reported as the boot part. For example, image.substr(0, 6) stops
    // inside the first length and gives "the first section".
    for (const auto& c : cases) {
        put(work + "/img", c.bytes);
        auto r = run({"img"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        // No output may survive a failed run, not even an empty or partial one.
        EXPECT_EQ(files(), std::set<std::string>{"img"}) << c.what;
    }
}

TEST_P(Halver, ArgumentsAndOutputsThatCantBeOpened)
{
    put(work + "/img", nfi(withSpare(s_boot, 3), withSpare(s_root, 4)));
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        std::string folder; // an output's name taken by a folder
        std::string err;
        std::set<std::string> after;
    } cases[] = {
        {"no image named", {}, "", "", {"img"}},
        {"two images named", {"img", "img"}, "", "", {"img"}},
        {"no such image", {"nothing.nfi"}, "", "halver: Can't open input image: No such file or directory\n", {"img"}},
        {"boot output",
         {"img"},
         "bootsplit.tmp",
         "halver: Can't open boot output file: Is a directory\n",
         {"img", "bootsplit.tmp"}},
        // The boot part already written goes too: the run failed.
        {"root output",
         {"img"},
         "rootsplit.tmp",
         "halver: Can't open root output file: Is a directory\n",
         {"img", "rootsplit.tmp"}},
    };
    for (const auto& c : cases) {
        // A folder where an output file should go makes opening that output fail with "Is a
        // directory".
        if (!c.folder.empty())
            fs::create_directory(work + "/" + c.folder);
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        // A single argument gets a specific error; a wrong argument count gets the two-line usage
        // instead.
        if (c.args.size() == 1) {
            EXPECT_EQ(r.err, c.err) << c.what;
        } else {
            // A line naming the tool and its date, then how to call it.
            const auto firstEnd = r.err.find('\n');
            ASSERT_NE(firstEnd, std::string::npos) << c.what << ": " << r.err;
            // rfind with position 0 checks that the text starts with "halver".
            EXPECT_EQ(r.err.rfind("halver", 0), 0u) << c.what << ": " << r.err;
            EXPECT_EQ(r.err.substr(firstEnd + 1), "Usage: halver image\n") << c.what;
        }
        EXPECT_EQ(files(), c.after) << c.what;
        // The folder is removed so the next case starts with only the image.
        if (!c.folder.empty())
            fs::remove(work + "/" + c.folder);
    }
}

TEST_P(Halver, WriteFailureFailsWithoutOutput)
{
    put(work + "/img", nfi(withSpare(s_boot, 3), withSpare(s_root, 4)));
    struct Case
    {
        const char* what;
        size_t diskKiB; // the working folder's file system
        std::string err;
    } cases[] = {
        {"boot part", s_boot.size() / 1024 / 2, "halver: Can't write boot output file: No space left on device\n"},
        {"root part", s_boot.size() / 1024 + s_root.size() / 1024 / 2,
         "halver: Can't write root output file: No space left on device\n"},
    };
    fs::create_directory(work + "/disk");
    for (const auto& c : cases) {
        // What the disk holds afterwards is listed before the namespace and its mount are gone.
        const std::string before = "mount -t tmpfs -o size=" + std::to_string(c.diskKiB) + "k tmpfs " +
                                   shellQuote(work + "/disk") + " && cd " + shellQuote(work + "/disk");
        // The image stays outside the small disk, so only the outputs use its space.
        auto r = runIsolated({"/bin/sh", "-c",
                              before + " && " + shellLine(receiverCommand({GetParam(), "halver", {work + "/img"}})) +
                                  "; s=$?; ls -A; exit $s"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.out, "") << c.what << ": left on the disk";
    }
}

// Each instance is named after its build.
INSTANTIATE_TEST_SUITE_P(Builds, Halver, testing::Values(Build::Ppc, Build::Host),
                         [](const auto& info) { return std::string(buildName(info.param)); });

} // namespace
