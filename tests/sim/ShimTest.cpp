/*
 * Checks an LD_PRELOAD shim that emulates MTD flash partitions, /proc/mtd and a front processor.
 * It does this by running real programs under it and comparing the flash backing file byte for
 * byte afterwards. Each test gets a fresh temporary folder holding a random flash image and a
 * configuration. configure writes the partition layout plus any extra lines, such as faults like
 * bad_write, stuck_erase or read_error. resetFlash restores the original bytes and deletes the
 * shim's state file, so every case starts alike. run, probe and flashcp build the command lines,
 * and difference turns a mismatch into a readable first-differing offset.
 */
#include "support/IsolatedRun.h"
#include "support/SeededBytes.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// The box's flash: 6 MiB root partition (mtd 0), 1.75 MiB data partition
// (mtd 1) behind it, mtd 3 the whole chip.
constexpr size_t kBlock = 131072;
// 62 blocks of 131072: root covers blocks 0 to 47 and data blocks 48 to 61, so the data partition
// ends exactly at the chip's end and root ends where data begins.
constexpr size_t kFlashSize = 8126464;
constexpr size_t kRootSize = 6291456;
constexpr size_t kDataOffset = 6291456;
constexpr size_t kDataSize = 1835008;

Bytes randomBytes(size_t size, unsigned seed)
{
    // Tests pass a different seed for each image, so an image's bytes never coincide with the
    // fixture's flash seeded with 7.
    const std::string bytes = seededBytes(size, seed);
    return Bytes(bytes.begin(), bytes.end());
}

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector rather than an error, which difference
    // then reports as a size mismatch.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Templated so both Bytes and std::string contents can be written.
template <typename Data> void writeFile(const std::string& path, const Data& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // ASSERT_TRUE returns only from this helper, so the test is marked failed but the caller keeps
    // running.
    ASSERT_TRUE(out.good()) << "can't write " << path;
}

// Two lowercase digits per byte from `from`, at most `count` bytes (npos means to the end), e.g.
// {0xc0,0xff,0xee} gives "c0ffee". This matches how the probe prints data, so results can be
// compared as strings.
std::string hex(const Bytes& bytes, size_t from = 0, size_t count = std::string::npos)
{
    std::string text;
    for (size_t i = from; i < bytes.size() && i - from < count; i++) {
        char two[3];
        snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
    }
    return text;
}

// Empty when equal, else where and how they first differ.
std::string difference(const Bytes& got, const Bytes& want)
{
    // Sizes are compared first so std::mismatch never walks past the end of `want`.
    if (got.size() != want.size())
        return "size " + std::to_string(got.size()) + ", want " + std::to_string(want.size());
    auto at = std::mismatch(got.begin(), got.end(), want.begin());
    if (at.first == got.end())
        return "";
    const size_t offset = size_t(at.first - got.begin());
    char text[96];
    // E.g. got[0x10]=0x3c against want 0xff gives "first difference at 0x10: 0x3c, want 0xff".
    snprintf(text, sizeof text, "first difference at 0x%zx: 0x%02x, want 0x%02x", offset, *at.first, *at.second);
    return text;
}

void fill(Bytes& bytes, size_t from, size_t count, unsigned char value)
{
    // The caller must keep from + count within the vector; the long casts only serve iterator
    // arithmetic.
    std::fill(bytes.begin() + long(from), bytes.begin() + long(from + count), value);
}

// Each newline ends a line and a trailing newline adds no extra entry, while an empty line in the
// middle stays as "". The probe prints "" for a zero-byte read, and the position tests rely on it.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// A box of its own: flash backing file and shim configuration in a fresh folder.
class BoxShim : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so `dir` holds the created folder's name afterwards.
        char dir[] = "/tmp/boxshim-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        // Different at every offset, so that a byte landing in the wrong place shows.
        m_original = randomBytes(kFlashSize, 7);
        resetFlash();
        // Every test starts with partitions 0, 1 and 3 configured; tests that need faults or other
        // layouts call configure again with extra lines.
        configure("");
    }
    // Removes flash, configuration, state file and any images written during the test.
    void TearDown() override { fs::remove_all(m_dir); }

    std::string flashPath() const { return m_dir + "/flash"; }
    std::string confPath() const { return m_dir + "/shim.conf"; }
    // The shim keeps its state next to the configuration; the bad-write test expects it to hold
    // the bad_write line that fired.
    std::string statePath() const { return confPath() + ".state"; }
    Bytes flash() const { return readFile(flashPath()); }
    void resetFlash()
    {
        writeFile(flashPath(), m_original);
        // Deleting the state rearms faults that an earlier run already used up.
        fs::remove(statePath());
    }

    void configure(const std::string& extra)
    {
        // The layout repeats the constants above, and mtd 2 is left out on purpose. `extra` comes
        // after the base lines, so added mtd, flash or fault lines are read after them.
        writeFile(confPath(), "# box flash\nflash " + flashPath() +
                                  "\nerasesize 131072\n"
                                  "mtd 0 0 6291456\nmtd 1 6291456 1835008\nmtd 3 0 8126464\n" +
                                  extra);
    }

    RunResult run(const std::vector<std::string>& command, const std::string& conf = "")
    {
        // LD_PRELOAD and the configuration path are set only for the command run through env. An
        // empty `conf` means the fixture's file, while a given path such as a missing file
        // replaces it.
        std::vector<std::string> full{"env", std::string("LD_PRELOAD=") + BOXSHIM_PATH,
                                      "BOXSIM_SHIM_CONF=" + (conf.empty() ? confPath() : conf)};
        full.insert(full.end(), command.begin(), command.end());
        return runIsolated(full);
    }

    // The probe's output lines; its commands run on one descriptor.
    std::vector<std::string> probe(const std::string& device, const std::string& mode,
                                   const std::vector<std::string>& commands, const std::string& conf = "")
    {
        // The probe opens `device` in `mode` (ro, wo or rw) and runs every command on that one
        // descriptor, printing one line per result: "ok", a count, hex data, a position or an
        // errno name.
        std::vector<std::string> command{MTDPROBE_PATH, device, mode};
        command.insert(command.end(), commands.begin(), commands.end());
        auto r = run(command, conf);
        // EXPECT rather than ASSERT, so a failed probe still returns its lines for the caller's
        // comparison.
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return lines(r.out);
    }

    RunResult flashcp(const Bytes& image, const std::string& device)
    {
        // Always the same path, overwritten on each call; -v makes flashcp read the partition back
        // after writing.
        const std::string path = m_dir + "/image";
        writeFile(path, image);
        return run({FLASHCP_PATH, "-v", path, device});
    }

    std::string m_dir;
    Bytes m_original;
};

using Lines = std::vector<std::string>;

// ---- whole programs --------------------------------------------------------

TEST_F(BoxShim, FlashcpWritesAndVerifiesAnImageIntoItsPartitionOnly)
{
    struct Target
    {
        const char* device;
        size_t offset;
    };
    // 2.3 blocks: flashcp erases three, the last one partly written.
    const Bytes image = randomBytes(300000, 11);
    // Offsets are over the whole flash: root at 0, data at kDataOffset.
    for (const Target& t : {Target{"/dev/mtd/0", 0}, Target{"/dev/mtd/1", kDataOffset}}) {
        resetFlash();
        auto r = flashcp(image, t.device);
        EXPECT_EQ(r.status, 0) << t.device << ": " << r.err;

        Bytes want = m_original;
        // 300000 bytes need ceil(300000 / 131072) = 3 erased blocks; bytes 300000 to 393215 of the
        // third stay 0xFF after the copy below.
        fill(want, t.offset, 3 * kBlock, 0xFF);
        std::copy(image.begin(), image.end(), want.begin() + long(t.offset));
        EXPECT_EQ(difference(flash(), want), "") << t.device;
    }
}

TEST_F(BoxShim, FlashcpRefusesAnImageLargerThanThePartition)
{
    // One byte over the 1835008-byte partition; the unchanged flash shows the refusal comes before
    // any erase.
    auto r = flashcp(randomBytes(kDataSize + 1, 12), "/dev/mtd/1");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(difference(flash(), m_original), "");
}

// ---- device calls ----------------------------------------------------------

TEST_F(BoxShim, EachPartitionDescribesItselfAsNorFlash)
{
    struct Partition
    {
        const char* device;
        size_t size;
        const char* node;
    };
    // Expected stat output: major 90 with minors 0, 2 and 6, twice the mtd number.
    const Partition partitions[] = {
        {"/dev/mtd/0", kRootSize, "chr 90:0"},
        {"/dev/mtd/1", kDataSize, "chr 90:2"},
        {"/dev/mtd/3", kFlashSize, "chr 90:6"},
    };
    for (const auto& p : partitions) {
        char info[160];
        // The type and flags come from mtd-user.h, so the expectation follows the kernel header.
        // After info and stat, "seek 0 end" prints the partition size.
        snprintf(info, sizeof info, "type=%u flags=%#x size=%zu erasesize=131072 writesize=1 oobsize=0",
                 MTD_NORFLASH, MTD_CAP_NORFLASH, p.size);
        EXPECT_EQ(probe(p.device, "ro", {"info", "stat", "seek", "0", "end"}),
                  (Lines{info, p.node, std::to_string(p.size)}))
            << p.device;
    }
}

TEST_F(BoxShim, EraseTakesWholeBlocksInsideThePartition)
{
    struct Erase
    {
        const char* what;
        const char* request;
        unsigned long long start, length;
        const char* result;
    };
    // The wrapping case: 0xFFFE0000 + 0x40000 = 0x100020000, which truncated to 32 bits would be
    // 0x20000 and look like a valid range inside the partition.
    const Erase erases[] = {
        {"first block", "erase", 0, kBlock, "ok"},
        {"last block", "erase", kDataSize - kBlock, kBlock, "ok"},
        {"whole partition", "erase", 0, kDataSize, "ok"},
        {"64-bit request", "erase64", kBlock, 2 * kBlock, "ok"},
        {"start inside a block", "erase", 1, kBlock, "EINVAL"},
        {"part of a block", "erase", 0, kBlock - 1, "EINVAL"},
        {"nothing", "erase", 0, 0, "EINVAL"},
        {"after the end", "erase", kDataSize, kBlock, "EINVAL"},
        {"across the end", "erase", kDataSize - kBlock, 2 * kBlock, "EINVAL"},
        {"wrapping at 4 GiB", "erase", 0xFFFE0000, 0x40000, "EINVAL"},
    };
    for (const auto& e : erases) {
        resetFlash();
        EXPECT_EQ(probe("/dev/mtd/1", "rw", {e.request, std::to_string(e.start), std::to_string(e.length)}),
                  Lines{e.result})
            << e.what;
        Bytes want = m_original;
        // Only accepted erases change the flash; every refused one must leave all bytes as they
        // were.
        if (std::string(e.result) == "ok")
            fill(want, kDataOffset + e.start, e.length, 0xFF);
        EXPECT_EQ(difference(flash(), want), "") << e.what;
    }
}

TEST_F(BoxShim, WritesCanOnlyClearBits)
{
    struct Program
    {
        const char* before;
        const char* written;
        const char* stored;
    };
    // Stored is before AND written: 0x0f & 0xf0 = 0x00 and 0xa5 & 0xa4 = 0xa4.
    const Program programs[] = {
        {"ff", "3c", "3c"}, // erased flash takes any value
        {"0f", "f0", "00"}, // bits once cleared stay cleared
        {"a5", "ff", "a5"}, // writing ones changes nothing
        {"a5", "a4", "a4"},
    };
    for (const auto& p : programs) {
        // Expected lines: "ok" from the erase, "1" from each one-byte pwrite, then the byte pread
        // back in hex.
        EXPECT_EQ(probe("/dev/mtd/1", "rw",
                        {"erase", "0", std::to_string(kBlock), "pwrite", "5", p.before, "pwrite", "5", p.written,
                         "pread", "5", "1"}),
                  (Lines{"ok", "1", "1", p.stored}))
            << p.before << " then " << p.written;
    }
}

TEST_F(BoxShim, WritingOverUnerasedFlashDoesNotReadBack)
{
    // Across a block boundary, as a write of an image block that is not aligned would be.
    const size_t at = kBlock - 100;
    const Bytes data = randomBytes(300, 13);
    Bytes stored(data.size());
    // The target is not erased, so each stored byte is original AND data. The ASSERT makes sure at
    // least one bit is lost, so a shim that simply copied the data could not pass.
    for (size_t i = 0; i < data.size(); i++)
        stored[i] = m_original[kDataOffset + at + i] & data[i];
    ASSERT_NE(stored, data);

    // at = 130972, so the first 100 bytes land in block 0 and the other 200 in block 1. The write
    // still reports all 300, and only the read back shows the loss.
    EXPECT_EQ(probe("/dev/mtd/1", "rw",
                    {"seek", std::to_string(at), "set", "write", hex(data), "seek", "-300", "cur", "read", "300"}),
              (Lines{std::to_string(at), "300", std::to_string(at), hex(stored)}));
    Bytes want = m_original;
    std::copy(stored.begin(), stored.end(), want.begin() + long(kDataOffset + at));
    EXPECT_EQ(difference(flash(), want), "");
}

TEST_F(BoxShim, PositionsStayInsideThePartition)
{
    const std::string end = std::to_string(kRootSize);
    // Traced: seek to 6291454, a 4-byte write fits 2 ("2"), a write at the end gives ENOSPC, and
    // seek to 6291455 then read 4 gets the single byte "22". A read at the end gives "". "seek 0
    // cur" prints the end. Seeking past the end or before 0 gives EINVAL, pread at the end gives
    // "" and pwrite at the end gives ENOSPC.
    EXPECT_EQ(probe("/dev/mtd/0", "rw",
                    {"erase", std::to_string(kRootSize - kBlock), std::to_string(kBlock), //
                     "seek", "-2", "end", "write", "11223344", // cut at the end
                     "write", "55",                            // at the end
                     "seek", "-1", "end", "read", "4",         // short read up to the end
                     "read", "4",                              // at the end
                     "seek", "0", "cur",                       //
                     "seek", "1", "end", "seek", "-1", "set",  // outside
                     "pread", end, "4", "pwrite", end, "00"}),
              (Lines{"ok", std::to_string(kRootSize - 2), "2", "ENOSPC", std::to_string(kRootSize - 1), "22", "", end,
                     "EINVAL", "EINVAL", "", "ENOSPC"}));
    // Nothing spilled into the data partition behind it.
    Bytes want = m_original;
    // The root's last block is erased, then only its last two bytes are written; the first byte of
    // the data partition behind it must stay original.
    fill(want, kRootSize - kBlock, kBlock, 0xFF);
    want[kRootSize - 2] = 0x11;
    want[kRootSize - 1] = 0x22;
    EXPECT_EQ(difference(flash(), want), "");
}

TEST_F(BoxShim, PartitionsShareTheOneFlash)
{
    // The bytes written at the start of the data partition must show through mtd 3 at kDataOffset.
    EXPECT_EQ(probe("/dev/mtd/1", "rw", {"erase", "0", std::to_string(kBlock), "pwrite", "0", "c0ffee"}),
              (Lines{"ok", "3"}));
    EXPECT_EQ(probe("/dev/mtd/3", "ro", {"pread", std::to_string(kDataOffset), "3"}), Lines{"c0ffee"});
    // A 4-byte read two bytes before root's end returns just root's own 2 original bytes and none
    // of the new data behind it.
    EXPECT_EQ(probe("/dev/mtd/0", "ro", {"pread", std::to_string(kRootSize - 2), "4"}),
              Lines{hex(m_original, kRootSize - 2, 2)});
}

TEST_F(BoxShim, OpenModeLimitsWhatADescriptorMayDo)
{
    // Read-only: write gives EBADF, the erase ioctl EPERM, and reading still works.
    EXPECT_EQ(probe("/dev/mtd/0", "ro", {"write", "00", "erase", "0", std::to_string(kBlock), "pread", "0", "2"}),
              (Lines{"EBADF", "EPERM", hex(m_original, 0, 2)}));
    // Write-only: read gives EBADF. The unerased pwrite of 0x00 clears every bit, so byte 0
    // becomes 0 whatever it held.
    EXPECT_EQ(probe("/dev/mtd/0", "wo", {"read", "2", "pwrite", "0", "00"}), (Lines{"EBADF", "1"}));
    Bytes want = m_original;
    want[0] = 0;
    EXPECT_EQ(difference(flash(), want), "");
}

TEST_F(BoxShim, OnlyConfiguredDevicesAreEmulated)
{
    struct Open
    {
        const char* what;
        std::string conf;
        const char* device;
        const char* result;
    };
    const std::string missing = m_dir + "/none.conf";
    // Partition 4 starts at the chip's end, and partition 5 at 4096 is not a multiple of 131072.
    // The "gone" flash line follows configure's own, and the expected ENXIO shows the later line
    // is the one in force.
    const Open opens[] = {
        {"no configuration", missing, "/dev/mtd/0", "open: ENOENT"},
        {"partition not configured", "", "/dev/mtd/2", "open: ENOENT"},
        {"front processor not configured", "", "/dev/dbox/fp0", "open: ENOENT"},
        {"partition beyond the flash", "mtd 4 8126464 131072\n", "/dev/mtd/4", "open: ENXIO"},
        {"partition not block aligned", "mtd 5 4096 131072\n", "/dev/mtd/5", "open: ENXIO"},
        {"no flash file", "flash " + m_dir + "/gone\n", "/dev/mtd/0", "open: ENXIO"},
    };
    // With no real /dev/mtd on the host, a device the shim does not take falls through to the real
    // open and fails with ENOENT, unlike the shim's own ENXIO.
    ASSERT_FALSE(fs::exists("/dev/mtd"));
    for (const auto& o : opens) {
        if (o.conf != missing)
            configure(o.conf);
        // Only the missing-configuration case passes its path; the rest use the fixture's file as
        // just rewritten.
        auto r = run({MTDPROBE_PATH, o.device, "rw", "info"}, o.conf == missing ? missing : "");
        EXPECT_EQ(r.status, 1) << o.what;
        EXPECT_EQ(r.out, std::string(o.result) + "\n") << o.what;
    }
    EXPECT_EQ(difference(flash(), m_original), "");
}

TEST_F(BoxShim, OrdinaryFilesPassThrough)
{
    const std::string text = "an ordinary file\nread through the shim\n";
    writeFile(m_dir + "/plain", text);
    // The file path goes in as $1, so the shell needs no quoting of it; cat reads and writes
    // through the preloaded shim, and the copy read back must match the original text.
    auto r = run({"/bin/sh", "-c", "cat \"$1\" > \"$1.copy\" && cat \"$1.copy\"", "sh", m_dir + "/plain"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text);
}

// ---- faults ----------------------------------------------------------------

TEST_F(BoxShim, BadWriteFailsTheFirstVerifyOfItsBlockOnly)
{
    struct Fault
    {
        const char* device;
        size_t offset;
        int block; // counted over the whole flash
    };
    const Bytes image = randomBytes(3 * kBlock, 14);
    // Each image covers 3 blocks: flash blocks 0 to 2 for root and 48 to 50 for data, so block 1
    // and block 49 (48 + 1) each fall in the second image block.
    for (const Fault& f : {Fault{"/dev/mtd/0", 0, 1}, Fault{"/dev/mtd/1", kDataOffset, 49}}) {
        resetFlash();
        // Block 40 lies outside every image written here and must stay armed.
        configure("bad_write " + std::to_string(f.block) + "\nbad_write 40\n");
        auto first = flashcp(image, f.device);
        EXPECT_NE(first.status, 0) << f.device;
        EXPECT_NE(first.err.find("does not seem to match"), std::string::npos) << f.device << ": " << first.err;
        // The state holds only the fault that fired; block 40 was never written, so its line is
        // absent.
        const Bytes state = readFile(statePath());
        EXPECT_EQ(std::string(state.begin(), state.end()), "bad_write " + std::to_string(f.block) + "\n") << f.device;

        // The fired fault is recorded in the state, so the same image now writes and verifies, and
        // the flash ends up exactly original plus image.
        auto second = flashcp(image, f.device);
        EXPECT_EQ(second.status, 0) << f.device << ": " << second.err;
        Bytes want = m_original;
        std::copy(image.begin(), image.end(), want.begin() + long(f.offset));
        EXPECT_EQ(difference(flash(), want), "") << f.device;
    }
}

TEST_F(BoxShim, StuckEraseFailsAndLeavesItsBlock)
{
    struct Erase
    {
        const char* device;
        size_t start, length;
        const char* result;
        size_t erasedFrom, erasedLength; // what did get erased, over the whole flash
    };
    // Block 2 is counted over the whole flash, and mtd 0 and mtd 3 both start at 0, so offset
    // 2*kBlock hits it through either. The four-block erase clears blocks 0 and 1 and stops there,
    // leaving block 3 untouched.
    const Erase erases[] = {
        {"/dev/mtd/0", 2 * kBlock, kBlock, "EIO", 0, 0},
        {"/dev/mtd/3", 2 * kBlock, kBlock, "EIO", 0, 0},
        {"/dev/mtd/0", kBlock, kBlock, "ok", kBlock, kBlock},
        {"/dev/mtd/0", 0, 4 * kBlock, "EIO", 0, 2 * kBlock}, // the chip stops at the stuck block
    };
    // Configured once: resetFlash clears the state file but not the configuration, so the fault
    // stays for every case.
    configure("stuck_erase 2\n");
    for (const auto& e : erases) {
        resetFlash();
        const std::string what = std::string(e.device) + " from " + std::to_string(e.start);
        EXPECT_EQ(probe(e.device, "rw", {"erase", std::to_string(e.start), std::to_string(e.length)}),
                  Lines{e.result})
            << what;
        Bytes want = m_original;
        fill(want, e.erasedFrom, e.erasedLength, 0xFF);
        EXPECT_EQ(difference(flash(), want), "") << what;
    }

    resetFlash();
    // flashcp erases blocks 0 to 2 and fails at block 2, so everything from block 2 to the chip's
    // end must still be original; blocks 0 and 1 are not checked.
    auto r = flashcp(randomBytes(3 * kBlock, 15), "/dev/mtd/0");
    EXPECT_NE(r.status, 0);
    const Bytes after = flash();
    EXPECT_TRUE(std::equal(after.begin() + 2 * kBlock, after.end(), m_original.begin() + 2 * kBlock));
}

TEST_F(BoxShim, ARunningProgramSeesNewFaultsAtItsNextOpen)
{
    // The line is appended while the descriptor is open. The next erase on that descriptor still
    // succeeds, and only after "reopen" does it give EIO.
    EXPECT_EQ(probe("/dev/mtd/0", "rw",
                    {"erase", "0", std::to_string(kBlock), "append", confPath(), "stuck_erase 0", "erase", "0",
                     std::to_string(kBlock), "reopen", "erase", "0", std::to_string(kBlock)}),
              (Lines{"ok", "ok", "ok", "ok", "EIO"}));
}

TEST_F(BoxShim, ReadErrorFailsEveryReadTouchingItsBlock)
{
    // Block 2 lies in the root partition, block 50 is the data partition's third.
    configure("read_error 2\nread_error 50\n");
    struct Probe
    {
        const char* device;
        const char* mode;
        std::vector<std::string> commands;
        Lines result;
    };
    const std::string b = std::to_string(kBlock);
    // Cases: a read entirely in block 1 succeeds, and a 2-byte read starting on block 1's last
    // byte fails as a whole. The seek prints its position before the read fails. Block 3 reads
    // fine, and mtd 3 sees the same block 2. In the data partition, offset 2*kBlock is flash block
    // 50, while its start still reads.
    const Probe probes[] = {
        {"/dev/mtd/0", "ro", {"pread", b, "2"}, {hex(m_original, kBlock, 2)}},
        {"/dev/mtd/0", "ro", {"pread", std::to_string(2 * kBlock - 1), "2"}, {"EIO"}}, // reaching into it
        {"/dev/mtd/0", "ro", {"seek", std::to_string(2 * kBlock + 7), "set", "read", "1"},
         {std::to_string(2 * kBlock + 7), "EIO"}},
        {"/dev/mtd/0", "ro", {"pread", std::to_string(3 * kBlock), "2"}, {hex(m_original, 3 * kBlock, 2)}},
        {"/dev/mtd/3", "ro", {"pread", std::to_string(2 * kBlock), "1"}, {"EIO"}},
        {"/dev/mtd/1", "ro", {"pread", std::to_string(2 * kBlock), "1", "pread", "0", "2"},
         {"EIO", hex(m_original, kDataOffset, 2)}},
        {"/dev/mtd/1", "ro", {"sendfile", b}, {"EINVAL"}}, // as 2.4 answers for a device
        // Only reads fail: the block still erases and takes a write.
        {"/dev/mtd/0", "rw", {"erase", std::to_string(2 * kBlock), b, "pwrite", std::to_string(2 * kBlock), "00"},
         {"ok", "1"}},
    };
    for (const auto& p : probes)
        EXPECT_EQ(probe(p.device, p.mode, p.commands), p.result) << p.device << " " << p.commands[0];
}

TEST_F(BoxShim, GetinfoErrorFailsOnlyItsPartition)
{
    configure("getinfo_error 1\n");
    // The number after getinfo_error is the mtd number: partition 1's info request fails while
    // reads from it still work and partition 0 answers normally.
    EXPECT_EQ(probe("/dev/mtd/1", "ro", {"info", "pread", "0", "2"}), (Lines{"EIO", hex(m_original, kDataOffset, 2)}));
    const Lines root = probe("/dev/mtd/0", "ro", {"info"});
    ASSERT_EQ(root.size(), 1u);
    EXPECT_NE(root[0].find("size=6291456 erasesize=131072"), std::string::npos) << root[0];
}

TEST_F(BoxShim, MovedDescriptorStaysThePartition)
{
    char info[160];
    snprintf(info, sizeof info, "type=%u flags=%#x size=%zu erasesize=131072 writesize=1 oobsize=0", MTD_NORFLASH,
             MTD_CAP_NORFLASH, kDataSize);
    // After the probe's "move" command the descriptor still reads the data partition's first bytes
    // and reports its geometry.
    EXPECT_EQ(probe("/dev/mtd/1", "ro", {"move", "read", "4", "info"}),
              (Lines{"ok", hex(m_original, kDataOffset, 4), info}));
}

// The uploaded images are read in a /tmp of the test's own; the fixture's folder is under /mnt there.
TEST_F(BoxShim, ImageReadErrorStopsReadsPartWay)
{
    // The number is a byte offset into the image file: reads from 131072 on fail.
    writeFile(m_dir + "/image.conf", std::string("image_read_error 131072\n"));
    writeFile(m_dir + "/image", randomBytes(300000, 16));
    // The fixture's folder as it appears under /mnt inside the private /tmp.
    const std::string seen = "/mnt/" + fs::path(m_dir).filename().string();
    struct Case
    {
        std::string path;
        std::vector<std::string> commands;
        // Coding of `lengths`: -1 expects "EIO", -2 skips the line (a seek's position), -3 expects
        // a sendfile count of 131072, otherwise the hex line's length must be twice the byte
        // count.
        std::vector<long> lengths; // bytes each command gave, or -1 for EIO
    } cases[] = {
        {"/tmp/img", {"read", "65536", "read", "65536", "read", "65536"}, {65536, 65536, -1}},
        // A read reaching the offset stops short of it; past the end of the file there is the end.
        {"/tmp/jimg", {"seek", "100000", "set", "read", "65536", "read", "1"}, {-2, 31072, -1}},
        {"/tmp/cimg", {"pread", "131071", "2", "pread", "200000", "1", "seek", "0", "end", "read", "1"},
         {1, -1, -2, 0}},
        {"/tmp/cimg", {"sendfile", "200000", "sendfile", "10"}, {-3, -1}},
        {"/tmp/other", {"read", "65536", "read", "65536", "read", "65536"}, {65536, 65536, 65536}},
    };
    for (const auto& c : cases) {
        // cp runs before env, so the copy into the private /tmp is made without the shim, and exec
        // then runs the probe under it on the copy.
        std::vector<std::string> command{"/bin/sh",
                                         "-c",
                                         "cp \"$1\" \"$2\" && shift 2 && exec \"$@\"",
                                         "sh",
                                         seen + "/image",
                                         c.path,
                                         "env",
                                         std::string("LD_PRELOAD=") + BOXSHIM_PATH,
                                         "BOXSIM_SHIM_CONF=" + seen + "/image.conf",
                                         MTDPROBE_PATH,
                                         c.path,
                                         "ro"};
        command.insert(command.end(), c.commands.begin(), c.commands.end());
        auto r = runWithPrivateTmp(command);
        ASSERT_EQ(r.status, 0) << c.path << r.err;
        const Lines got = lines(r.out);
        ASSERT_EQ(got.size(), c.lengths.size()) << c.path << "\n" << r.out.substr(0, 200);
        for (size_t i = 0; i < got.size(); i++) {
            // Lines coded -2 match none of the branches and go unchecked.
            if (c.lengths[i] == -1)
                EXPECT_EQ(got[i], "EIO") << c.path << " #" << i;
            else if (c.lengths[i] == -3)
                EXPECT_EQ(got[i], "131072") << c.path << " #" << i << ": sendfile stops short of the offset";
            else if (c.lengths[i] >= 0)
                EXPECT_EQ(got[i].size(), size_t(2 * c.lengths[i])) << c.path << " #" << i;
        }
    }
}

// The sizes in hex: 0x600000 = 6291456, 0x1c0000 = 1835008, 0x7c0000 = 8126464, 0x20000 = 131072
// and, in the second case, 0x800000 = 8388608 and 0x9c0000 = 10223616.
TEST_F(BoxShim, ProcMtdListsThePartitionsAsA24KernelDoes)
{
    struct Case
    {
        const char* what;
        std::string conf;
        std::string text;
    } cases[] = {
        {"the fixture's partitions, unnamed", "",
         "dev:    size   erasesize  name\n"
         "mtd0: 00600000 00020000 \"\"\n"
         "mtd1: 001c0000 00020000 \"\"\n"
         "mtd3: 007c0000 00020000 \"\"\n"},
        {"named, an 8 MiB root",
         "flash " + flashPath() +
             "\nerasesize 131072\n"
             "mtd 3 0 10223616 DreamBOX (w/o OpenBIOS)\n"
             "mtd 0 0 8388608 DreamBOX cramfs\n"
             "mtd 1 8388608 1835008   DreamBOX jffs2   # data\n",
         "dev:    size   erasesize  name\n"
         "mtd0: 00800000 00020000 \"DreamBOX cramfs\"\n"
         "mtd1: 001c0000 00020000 \"DreamBOX jffs2\"\n"
         "mtd3: 009c0000 00020000 \"DreamBOX (w/o OpenBIOS)\"\n"},
    };
    for (const auto& c : cases) {
        if (c.conf.empty())
            configure("");
        else
            writeFile(confPath(), c.conf);
        // cat reads by open and read; grep by stdio.
        auto r = run({"/bin/sh", "-c", "cat /proc/mtd && grep -c mtd /proc/mtd"});
        EXPECT_EQ(r.status, 0) << c.what << r.err;
        // The header has no "mtd" in it, so grep -c counts the three partition lines.
        EXPECT_EQ(r.out, c.text + "3\n") << c.what;
    }
    // Writing to the emulated /proc/mtd must fail with EACCES from the shell.
    auto r = run({"/bin/sh", "-c", "echo x > /proc/mtd"});
    EXPECT_NE(r.status, 0) << "written";
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    // Only checked on a host without /proc/mtd; with a missing configuration the shim gives no
    // listing and cat must fail.
    if (!fs::exists("/proc/mtd")) {
        r = run({"cat", "/proc/mtd"}, m_dir + "/none.conf");
        EXPECT_NE(r.status, 0) << "without a configuration the machine's /proc decides: " << r.out;
    }
}

// ---- front processor -------------------------------------------------------

// reboot() in a PID namespace ends its init with SIGHUP (pid_namespaces(7)).
constexpr int kRestarted = 128 + 1;

TEST_F(BoxShim, FpkickRestartsTheBox)
{
    // "fp0 reboot" enables the front processor device and its reboot request.
    configure("fp0 reboot\n");
    auto r = run({receiverPath(Build::Host, "fpkick")});
    // kRestarted = 129: the namespace's init ended by SIGHUP, signal 1.
    EXPECT_EQ(r.status, kRestarted) << r.out << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(BoxShim, FpkickWithoutFrontProcessorFailsToOpen)
{
    // Without an fp0 line the open fails, and fpkick prints its message and exits with 1.
    auto r = run({receiverPath(Build::Host, "fpkick")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "failed open ..\n");
}

// The shim must never restart the machine itself. Here, in a namespace of its
// own, /proc is replaced by one that looks like the machine's or shows nothing.
TEST_F(BoxShim, RestartIsRefusedWhenNotProvablyInsideABox)
{
    struct Proc
    {
        const char* what;
        const char* setup;
    };
    // The first setup puts a fake pid namespace link under an empty /proc that the shim must take
    // for the machine's own; the second leaves /proc empty.
    const Proc procs[] = {
        {"machine's PID namespace", "mkdir -p /proc/self/ns && ln -s 'pid:[4026531836]' /proc/self/ns/pid"},
        {"no /proc", "true"},
    };
    configure("fp0 reboot\n");
    for (const auto& p : procs) {
        // tmpfs is mounted over /proc inside the isolated run only, and shellLine joins the env
        // command into the script.
        const std::string script = std::string("mount -t tmpfs none /proc && ") + p.setup + " && exec " +
                                   shellLine({"env", std::string("LD_PRELOAD=") + BOXSHIM_PATH,
                                              "BOXSIM_SHIM_CONF=" + confPath(), receiverPath(Build::Host, "fpkick")});
        auto r = runIsolated({"/bin/sh", "-c", script});
        // The expected 2 and stdout message are fpkick's own after the refused reboot, while the
        // shim explains the refusal on stderr.
        EXPECT_EQ(r.status, 2) << p.what << ": " << r.err;
        EXPECT_EQ(r.out, "FP_IOCTL_REBOOT sucks.\n") << p.what;
        EXPECT_NE(r.err.find("boxshim: can't restart the box"), std::string::npos) << p.what << ": " << r.err;
    }
}

} // namespace
