/*
 * Runs the flash tools imgflash, pairflash and pairdump under FlashFixture's device shim, with one
 * injected fault per case. Each case checks stdout, stderr, the exit status and the flash file
 * afterward. The flash holds a 48-block root partition (mtd 0) with a 14-block data partition
 * behind it (mtd 1), and mtd 3 spans both. Expected output is built from helpers that rebuild each
 * tool's percent lines, and conf writes the case's fault line into shim.conf before each run.
 */
#include "receiver/FlashFixture.h"

namespace {

// The receivers' layout: root 48 blocks, data 14 blocks behind it, /dev/mtd/3 both.
constexpr size_t kRoot = 6291456, kData = 1835008;

class FlashFaults : public FlashFixture
{
protected:
    void SetUp() override
    {
        FlashFixture::SetUp();
        // (kRoot + kData) / kBlock gives 62 blocks of seeded bytes, matching the 62 erase steps in
        // kErase.
        layout((kRoot + kData) / kBlock, "mtd 0 0 " + std::to_string(kRoot) + "\nmtd 1 " + std::to_string(kRoot) +
                                             " " + std::to_string(kData) + "\nmtd 3 0 " +
                                             std::to_string(kRoot + kData) + "\n");
    }
};

// The log line a tool prints before its "***" marker.
std::string logLine(const std::string& program, const std::string& doing, const std::string& path,
                    const std::string& at, const std::string& why = "Input/output error")
{
    // An empty at leaves out the " at" part, as in the MEMGETINFO lines, which have no offset.
    return program + ": " + doing + " " + path + (at.empty() ? "" : " at " + at) + ": " + why + "\n";
}

// imgflash: a 3-block image after erasing all 62 blocks.
const std::string kErase = lines("--- Er ", steps(0, 61, 62), " %\n") + "--- Er 100 %\n";
// Percents of the 3-block image: wr(1, 1) prints 33, and wr(2, 3) prints 66 and 100.
std::string wr(int from, int to) { return lines("--- Wr ", steps(from, to, 3), " % - OK\n"); }
// In the write-error case this line is followed by the same 66 % step reported as OK, and the run
// still finishes and restarts.
const std::string kImgVerifyError = "*** Wr  66 % - VERIFY ERROR!\n";
const std::string kImgFinished = "--- Wr 100 % - FINISHED OK!\n--- Wr 100 % - FINISHED OK!\n\n--- REBOOT ---\n\n";
const std::string kImgFailed = "\n*** FLASH BLOCK WRITE FAILED! FLASH THE IMAGE AGAIN BEFORE RESTARTING.\n";

// pairflash: a 2-block data image, then a 3-block root image; percents of the usual partition sizes.
const std::string kDataErase = lines("--- RejX ", steps(0, 13, 14), " %\n") + "--- RejX END\n";
// Percents of the 14-block data partition: rejw(2) prints 7 and 14 for the 2-block data image.
std::string rejw(int to) { return lines("--- RejW ", steps(1, to, 14), " %\n"); }
const std::string kDataWritten = kDataErase + rejw(2) + "--- RejW END\n";
const std::string kRootErase = lines("--- RecX ", steps(0, 47, 48), " %\n") + "--- RecX END\n";
// Percents of the 48-block root partition: recw(1, 3) prints 2, 4 and 6.
std::string recw(int from, int to) { return lines("--- RecW ", steps(from, to, 48), " % - OK\n"); }
const std::string kPairFinished = "--- RecW END - FINISHED OK!\n--- RecW END - FINISHED OK!\n\n--- REBOOT ---\n\n";
const std::string kJffsFailed = "\n*** JFFS BLOCK WRITE FAILED! RESTORE THE BACKUP AGAIN BEFORE RESTARTING.\n";
const std::string kCramfsFailed = "\n*** CRAMFS BLOCK WRITE FAILED! RESTORE THE BACKUP AGAIN BEFORE RESTARTING.\n";

// pairdump: both partitions whole.
std::string bkj(int to) { return lines("--- Bkj ", steps(1, to, 14), " %\n"); }
// Percents of the 48-block root partition, as bkj's are of 14 blocks.
std::string bkc(int to) { return lines("--- Bkc ", steps(1, to, 48), " %\n"); }
const std::string kDataDumped = bkj(14) + "--- Bkj END\n";

const std::string kGetinfo = "\n*** MTD GETINFO ERROR!\n";

// Each fault of the device shim that applies, under each tool: the whole of stdout, the log line and the
// marker on stderr, and whether the box restarted. A failure never prints a success line and never restarts.
TEST_F(FlashFaults, EachToolUnderEachFault)
{
    // Each input gets its own seed, so the checks at the end can tell which image sits at which
    // offset.
    const std::string img = seededBytes(3 * kBlock, 21), jimg = seededBytes(2 * kBlock, 22),
                      cimg = seededBytes(3 * kBlock, 23);
    put(work + "/img", img);
    put(work + "/jimg", jimg);
    put(work + "/cimg", cimg);
    put(work + "/goc", "");
    const std::vector<std::string> imgflash{"img"}, pairflash{"jimg", "cimg", "goc"}, pairdump{"goc"};
    struct Case
    {
        const char* what;
        std::string program;
        std::vector<std::string> inputs;
        std::string faults;
        std::string out;
        std::string err;
        bool restarted;
        bool untouched = false; // failed before anything was erased
        // The default runs the tool directly; the dump case first mounts a 600k /tmp.
        std::string script = "exec \"$@\"";
    } cases[] = {
        {"image read error", "imgflash", imgflash, "image_read_error 131072\n", kErase + wr(1, 1),
         logLine("imgflash", "reading", "/tmp/img", "0x00020000") + kImgFailed, false},
        {"write error", "imgflash", imgflash, "bad_write 1\n", kErase + wr(1, 1) + kImgVerifyError + wr(2, 3) +
         kImgFinished, "", true},
        {"read-back error", "imgflash", imgflash, "read_error 1\n", kErase + wr(1, 1),
         logLine("imgflash", "reading back", "/dev/mtd/0", "0x00020000") + kImgFailed, false},
        {"erase error past the image", "imgflash", imgflash, "stuck_erase 10\n", kErase + wr(1, 3) + kImgFinished,
         logLine("imgflash", "erasing", "/dev/mtd/3", "0x00140000") + "\n*** MTD ERASE FAILURE!\n", true},
        {"MEMGETINFO of the root partition", "imgflash", imgflash, "getinfo_error 0\n", "",
         logLine("imgflash", "MEMGETINFO on", "/dev/mtd/0", "") + kGetinfo, false, true},
        {"MEMGETINFO of the erase device", "imgflash", imgflash, "getinfo_error 3\n", "",
         logLine("imgflash", "MEMGETINFO on", "/dev/mtd/3", "") + kGetinfo, false, true},

        {"data image read error", "pairflash", pairflash, "image_read_error 131072\n", kDataErase + rejw(1),
         logLine("pairflash", "reading", "/tmp/jimg", "0x00020000") + kJffsFailed, false},
        // The data image ends at the offset: only the root image's read fails.
        {"root image read error", "pairflash", pairflash, "image_read_error 262144\n",
         kDataWritten + kRootErase + recw(1, 2),
         logLine("pairflash", "reading", "/tmp/cimg", "0x00040000") + kCramfsFailed, false},
        {"write error", "pairflash", pairflash, "bad_write 1\n",
         kDataWritten + kRootErase + recw(1, 1) + "*** RecW   4 % - VERIFY ERROR!\n" + recw(2, 3) + kPairFinished,
         "", true},
        {"read-back error", "pairflash", pairflash, "read_error 2\n", kDataWritten + kRootErase + recw(1, 2),
         logLine("pairflash", "reading back", "/dev/mtd/0", "0x00040000") + kCramfsFailed, false},
        {"erase error past the data image", "pairflash", pairflash, "stuck_erase 60\n",
         kDataWritten + kRootErase + recw(1, 3) + kPairFinished,
         logLine("pairflash", "erasing", "/dev/mtd/1", "0x00180000") + "\n*** JFFS ERASE FAILURE!\n", true},
        {"MEMGETINFO of the data partition", "pairflash", pairflash, "getinfo_error 1\n", "",
         logLine("pairflash", "MEMGETINFO on", "/dev/mtd/1", "") + kGetinfo, false, true},
        {"MEMGETINFO of the root partition", "pairflash", pairflash, "getinfo_error 0\n", kDataWritten,
         logLine("pairflash", "MEMGETINFO on", "/dev/mtd/0", "") + kGetinfo, false},

        {"data partition read error", "pairdump", pairdump, "read_error 50\n", bkj(2),
         logLine("pairdump", "reading", "/dev/mtd/1", "0x00040000") + "\n*** FLASH READ ERROR!\n", false, true},
        {"root partition read error", "pairdump", pairdump, "read_error 5\n", kDataDumped + bkc(5),
         logLine("pairdump", "reading", "/dev/mtd/0", "0x000a0000") + "\n*** FLASH READ ERROR!\n", false, true},
        {"MEMGETINFO of the data partition", "pairdump", pairdump, "getinfo_error 1\n", "",
         logLine("pairdump", "MEMGETINFO on", "/dev/mtd/1", "") + kGetinfo, false, true},
        {"MEMGETINFO of the root partition", "pairdump", pairdump, "getinfo_error 0\n", kDataDumped,
         logLine("pairdump", "MEMGETINFO on", "/dev/mtd/0", "") + kGetinfo, false, true},
        // A /tmp that takes four blocks and part of the fifth.
        {"dump write error", "pairdump", pairdump, "", bkj(4),
         logLine("pairdump", "writing", "/tmp/jimg", "0x00080000", "No space left on device") +
             "\n*** DUMP WRITE ERROR! /tmp IS FULL?\n",
         false, true, "mount -t tmpfs -o size=600k none /tmp && exec \"$@\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + ", " + c.what);
        // The flash file is reset to its first bytes before each case, because a run may write it.
        put(work + "/flash", flash);
        // conf also deletes shim.conf.state left by the previous run. Numbers in fault lines name
        // a whole-flash block, a byte offset or an mtd number, and the logged offset is relative
        // to the partition. For example, stuck_erase 60 is block 12 of mtd 1 (60 - 48), which is
        // 0x00180000, and read_error 50 under pairdump is block 2 of mtd 1, which is 0x00040000.
        conf(c.faults);
        auto r = run(c.program, c.inputs, c.script);
        EXPECT_EQ(r.out, c.out);
        // errors drops the shell's line about the fallback fpkick, which may or may not appear.
        EXPECT_EQ(errors(r), c.err);
        // An erase fault past the written image, at block 10 or 60, still ends in a restart, with
        // the erase failure printed on stderr; every other failure exits 1.
        EXPECT_EQ(r.status, c.restarted ? kRestarted : 1) << (c.restarted ? "no restart" : "restarted");
        const std::string after = bytesOf(work + "/flash");
        // Set for the MEMGETINFO failures that come before any erase and for every pairdump case,
        // since dumping only reads the flash.
        if (c.untouched)
            EXPECT_TRUE(after == flash) << "the flash was touched";
        // A restarted imgflash run must have its image at the start of the flash despite the
        // fault.
        if (c.restarted && c.program == "imgflash")
            EXPECT_TRUE(after.substr(0, img.size()) == img) << "the image is not in the flash";
        if (c.restarted && c.program == "pairflash") {
            // The data image starts at kRoot, where mtd 1 begins, and the root image starts at
            // offset 0.
            EXPECT_TRUE(after.substr(kRoot, jimg.size()) == jimg) << "the data image is not in the flash";
            EXPECT_TRUE(after.substr(0, cimg.size()) == cimg) << "the root image is not in the flash";
        }
    }
}

} // namespace
