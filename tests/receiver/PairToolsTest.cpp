/*
 * Checks the receivers' pairdump and pairflash tools against a simulated flash of two partitions,
 * root first and data after it. Each test fills work files, runs a tool through the fixture's run
 * with input names and an optional shell script wrapping it, and then compares its output, error
 * text, exit status and the simulated flash contents. Expected progress output is built from lines
 * and steps, one line per block, in the same order the tools report it. The go-ahead file /tmp/goc
 * gates the root part of both tools, and the tests cover its presence, its absence and its timing.
 */
#include "receiver/FlashFixture.h"

namespace {

// The receivers' layout: root 48 blocks (6 MiB), data 14 blocks (1.75 MiB).
constexpr size_t kRoot = 6291456, kData = 1835008;

// Lays the flash out as 62 blocks: (6291456 + 1835008) / kBlock, with mtd 0 at offset 0 and mtd 1
// starting where root ends.
class PairTools : public FlashFixture
{
protected:
    void SetUp() override
    {
        FlashFixture::SetUp();
        layout((kRoot + kData) / kBlock,
               "mtd 0 0 " + std::to_string(kRoot) + "\nmtd 1 " + std::to_string(kRoot) + " " +
                   std::to_string(kData) + "\n");
    }
    // root and data cut the flash image at the same offsets as the mtd table in SetUp, so they
    // always match the partitions the tools write.
    std::string root() { return region(0, kRoot); }
    std::string data() { return region(kRoot, kData); }
};

// Expected dump output: the 14 data blocks (Bkj) come before the 48 root blocks (Bkc), each part
// closed by an END line.
const std::string kDumpLines = lines("--- Bkj ", steps(1, 14, 14), " %\n") + "--- Bkj END\n" +
                               lines("--- Bkc ", steps(1, 48, 48), " %\n") + "--- Bkc END\n";

TEST_F(PairTools, DumpWithAStaleGoAheadRunsStraightThrough)
{
    put(work + "/goc", "");
    // The tool writes its images to /tmp, so the script copies both out to work for the byte
    // comparisons.
    auto r = run("pairdump", {"goc"}, "\"$@\" && cp /tmp/jimg /tmp/cimg " + work + "/");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kDumpLines);
    EXPECT_EQ(bytesOf(work + "/jimg"), data());
    EXPECT_EQ(bytesOf(work + "/cimg"), root());
    EXPECT_EQ(bytesOf(work + "/flash"), flash) << "a dump changes nothing";
}

TEST_F(PairTools, DumpWaitsForTheGoAhead)
{
    // As the desktop program does: on "Bkj END" fetch and delete jimg, then create goc.
    const std::string script = "\"$@\" > /tmp/out & p=$!; "
                               "until grep -q 'Bkj END' /tmp/out; do sleep 0.05; done; sleep 0.5; "
                               "[ -e /tmp/cimg ] && echo early; cp /tmp/jimg " + work + "/; rm /tmp/jimg; "
                               "[ -e /tmp/cimg ] && echo early; : > /tmp/goc; wait $p; echo status=$?; "
                               "cp /tmp/cimg " + work + "/; cat /tmp/out";
    // No inputs are given, so /tmp/goc exists only once the script creates it; "early" in the
    // output would mean cimg appeared before the go-ahead, and then the expected text would not
    // match.
    auto r = run("pairdump", {}, script);
    EXPECT_EQ(r.out, "status=0\n" + kDumpLines);
    EXPECT_EQ(bytesOf(work + "/jimg"), data());
    EXPECT_EQ(bytesOf(work + "/cimg"), root());
}

TEST_F(PairTools, DumpGivesUpWithoutGoAhead)
{
    // With a 1 s limit and no goc, only the data part may be dumped; printing "cimg" would show
    // the root image was still written.
    auto r = run("pairdump", {}, "\"$@\"; s=$?; [ -e /tmp/cimg ] && echo cimg; exit $s", {"1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, lines("--- Bkj ", steps(1, 14, 14), " %\n") + "--- Bkj END\n");
    EXPECT_EQ(errors(r), "pairdump: waiting for /tmp/goc: not there after 1 s\n"
                         "\n*** NO GO-AHEAD (/tmp/goc) IN TIME!\n");
}

TEST_F(PairTools, DumpReplacesAStaleLongerCopy)
{
    put(work + "/goc", "");
    // The stale jimg is 5000 bytes longer than the partition, so comparing it to data() afterwards
    // checks that the old file is replaced, not just overwritten from the start.
    put(work + "/jimg", std::string(kData + 5000, 'x'));
    auto r = run("pairdump", {"goc", "jimg"}, "\"$@\" && cp /tmp/jimg " + work + "/");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bytesOf(work + "/jimg"), data());
}

// [SECONDS] of the go-ahead wait, both tools: anything but a whole number that fits 32 bits is refused
// before a device or file is opened.
TEST_F(PairTools, SecondsArgumentIsStrict)
{
    const std::string whole = "SECONDS must be a whole number from 0 to 4294967295, not ";
    struct Case
    {
        std::vector<std::string> args;
        std::string complaint;
    } cases[] = {
        {{"abc"}, whole + "abc"},
        {{"-1"}, whole + "-1"},
        {{"10x"}, whole + "10x"},
        {{"4294967296"}, whole + "4294967296"},
        {{"99999999999999999999"}, whole + "99999999999999999999"},
        {{"+5"}, whole + "+5"},
        {{" 5"}, whole + " 5"},
        {{"0x10"}, whole + "0x10"},
        {{""}, whole},
        {{"5", "6"}, "too many arguments from 6"},
    };
    // Each bad argument goes to both tools; the exit status must be 2, with the complaint followed
    // by the usage line. For the empty argument the complaint ends in "not " with nothing after
    // it.
    for (const std::string program : {"pairdump", "pairflash"}) {
        for (const auto& c : cases) {
            const std::string what = program + " '" + c.args[0] + "'";
            // ls /tmp after the run must list only fpkick, so a refused argument leaves no image
            // behind.
            auto r = run(program, {}, "\"$@\"; s=$?; ls /tmp; exit $s", c.args);
            EXPECT_EQ(r.status, 2) << what;
            EXPECT_EQ(r.err, program + ": " + c.complaint + "\nusage: " + program + " [SECONDS]\n") << what;
            EXPECT_EQ(r.out, "fpkick\n") << what << ": nothing is created in /tmp";
        }
    }
    EXPECT_EQ(bytesOf(work + "/flash"), flash);
}

TEST_F(PairTools, SecondsFromZeroToTheLargest)
{
    // goc is put in work, but only the largest value lists it as an input; with 0 the tool makes a
    // single check, finds nothing and gives up.
    put(work + "/goc", "");
    struct Case
    {
        std::string seconds;
        std::vector<std::string> inputs;
        int status;
        std::string err;
    } cases[] = {
        // No wait at all: one look for the go-ahead.
        {"0", {}, 1, "pairdump: waiting for /tmp/goc: not there after 0 s\n\n*** NO GO-AHEAD (/tmp/goc) IN TIME!\n"},
        {"4294967295", {"goc"}, 0, ""},
    };
    for (const auto& c : cases) {
        auto r = run("pairdump", c.inputs, "exec \"$@\"", {c.seconds});
        EXPECT_EQ(r.status, c.status) << c.seconds << r.err;
        EXPECT_EQ(r.err, c.err) << c.seconds;
    }
}

// Flash start: 14 data-block erases reported from 0 to 13 and 14 writes from 1 to 14. Root erases
// follow the same from-0 pattern across 48 blocks.
const std::string kFlashStart = lines("--- RejX ", steps(0, 13, 14), " %\n") + "--- RejX END\n" +
                                lines("--- RejW ", steps(1, 14, 14), " %\n") + "--- RejW END\n";
const std::string kRootErase = lines("--- RecX ", steps(0, 47, 48), " %\n") + "--- RecX END\n";
// The FINISHED line appears twice, then a REBOOT banner; the run ends with kRestarted rather than
// 0.
const std::string kFinished = "--- RecW END - FINISHED OK!\n--- RecW END - FINISHED OK!\n\n--- REBOOT ---\n\n";

TEST_F(PairTools, FlashWritesBothPartitionsAndRestarts)
{
    const std::string jimg = seededBytes(kData, 1), cimg = seededBytes(kRoot, 2);
    put(work + "/jimg", jimg);
    put(work + "/cimg", cimg);
    put(work + "/goc", "");
    struct Case
    {
        std::string faults;
        std::string rootLines;
    } cases[] = {
        {"", lines("--- RecW ", steps(1, 48, 48), " % - OK\n")},
        // Root block 2 does not read back the first time: a verify error, then the same percent OK.
        {"bad_write 2\n", lines("--- RecW ", steps(1, 2, 48), " % - OK\n") + "*** RecW   6 % - VERIFY ERROR!\n" +
                              lines("--- RecW ", steps(3, 48, 48), " % - OK\n")},
    };
    for (const auto& c : cases) {
        // The faults and the flash image are reset for each case, so the second case starts from
        // the same state as the first.
        conf(c.faults);
        put(work + "/flash", flash);
        auto r = run("pairflash", {"jimg", "cimg", "goc"});
        EXPECT_EQ(r.status, kRestarted) << r.err;
        EXPECT_EQ(r.out, kFlashStart + kRootErase + c.rootLines + kFinished);
        EXPECT_EQ(errors(r), "");
        EXPECT_EQ(data(), jimg);
        EXPECT_EQ(root(), cimg);
    }
}

TEST_F(PairTools, FlashWaitsForTheGoAheadThenGivesUpLeavingRootAlone)
{
    // 100 bytes short of 14 blocks: the last data block is partial, and (1835008 − 100) / 1835008
    // floors to 99, so the last write reads "99 %".
    const std::string jimg = seededBytes(kData - 100, 1);
    put(work + "/jimg", jimg);
    auto r = run("pairflash", {"jimg"}, "exec \"$@\"", {"1"});
    EXPECT_EQ(r.status, 1);
    // Fewer bytes than the base end below 100.
    EXPECT_EQ(r.out, lines("--- RejX ", steps(0, 13, 14), " %\n") + "--- RejX END\n" +
                         lines("--- RejW ", steps(1, 13, 14), " %\n") + "--- RejW  99 %\n--- RejW END\n");
    EXPECT_EQ(errors(r), "pairflash: waiting for /tmp/goc: not there after 1 s\n"
                         "\n*** NO GO-AHEAD (/tmp/goc) IN TIME! THE ROOT PARTITION WAS NOT TOUCHED.\n");
    EXPECT_EQ(data().substr(0, jimg.size()), jimg);
    // Root must still equal the original image, so giving up on the go-ahead must happen before
    // any root erase.
    EXPECT_EQ(root(), flash.substr(0, kRoot));
}

TEST_F(PairTools, FlashHandshakeAsTheDesktopDrivesIt)
{
    // cimg is half a block short of the root partition, so only its length of root is compared.
    const std::string jimg = seededBytes(kData, 3), cimg = seededBytes(kRoot - kBlock / 2, 4);
    put(work + "/jimg", jimg);
    put(work + "/cimg.pc", cimg);
    // On "RejW END": delete jimg, send cimg, create goc.
    const std::string script = "{ \"$@\" > /tmp/out; } & "
                               "until grep -q 'RejW END' /tmp/out 2>/dev/null; do sleep 0.05; done; "
                               "rm /tmp/jimg; cp " + work + "/cimg.pc /tmp/cimg; : > /tmp/goc; wait";
    // The script polls the background run's output for RejW END, then swaps jimg for cimg and
    // creates goc, as the desktop would.
    auto r = run("pairflash", {"jimg"}, script);
    EXPECT_EQ(r.status, kRestarted) << r.err;
    EXPECT_EQ(data(), jimg);
    EXPECT_EQ(root().substr(0, cimg.size()), cimg);
}

TEST_F(PairTools, FlashRefusalsAndEraseFailures)
{
    struct Case
    {
        std::vector<std::string> inputs;
        std::string faults;
        int status;
        std::string err;
        bool dataTouched;
    } cases[] = {
        {{}, "", 1, "pairflash: opening /tmp/jimg: No such file or directory\n\n*** JIMG OPEN ERROR!\n", false},
        {{"big", "goc"}, "", 1,
         "pairflash: sizing /tmp/jimg: 1835009 bytes, more than the partition's 1835008\n"
         "\n*** IMAGE TOO BIG FOR THE PARTITION!\n", false},
        {{"jimg", "goc"}, "", 1,
         "pairflash: opening /tmp/cimg: No such file or directory\n\n*** CIMG OPEN ERROR!\n", true},
        // Reported block by block; the writes that follow read back, so the restore goes on.
        {{"jimg", "cimg", "goc"}, "stuck_erase 50\nstuck_erase 3\n", kRestarted,
         "pairflash: erasing /dev/mtd/1 at 0x00040000: Input/output error\n\n*** JFFS ERASE FAILURE!\n"
         "pairflash: erasing /dev/mtd/0 at 0x00060000: Input/output error\n\n*** CRAMFS ERASE FAILURE!\n",
         true},
    };
    // One-block images keep the cases short; the "big" case replaces jimg by moving a
    // partition-plus-one file over it.
    put(work + "/jimg", seededBytes(kBlock, 5));
    put(work + "/cimg", seededBytes(kBlock, 6));
    put(work + "/goc", "");
    for (const auto& c : cases) {
        conf(c.faults);
        put(work + "/flash", flash);
        std::vector<std::string> inputs = c.inputs;
        std::string script = "exec \"$@\"";
        if (!inputs.empty() && inputs[0] == "big") {
            put(work + "/big", seededBytes(kData + 1, 8));
            inputs[0] = "big";
            // 1835009 bytes is one more than the data partition, which sets off the "too big"
            // refusal before any data block is touched.
            script = "mv /tmp/big /tmp/jimg && exec \"$@\"";
        }
        auto r = run("pairflash", inputs, script);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(errors(r), c.err);
        // dataTouched separates refusals made before the data write from the missing cimg and
        // erase-failure cases, which come after the data has been written.
        EXPECT_EQ(data() != flash.substr(kRoot, kData), c.dataTouched) << c.err;
        if (c.status == 1)
            EXPECT_EQ(root(), flash.substr(0, kRoot)) << c.err;
    }
}

TEST_F(PairTools, LostSessionDoesNotStopTheWriter)
{
    const std::string jimg = seededBytes(kData, 1), cimg = seededBytes(kRoot, 2);
    put(work + "/jimg", jimg);
    put(work + "/cimg", cimg);
    put(work + "/goc", "");
    // A full pipe holds the writer in its first progress line; then a hang-up, or nobody reading.
    const std::string hold = "{ head -c 65536 /dev/zero; sh -c 'echo $$ > /tmp/pid; exec \"$@\"' sh \"$@\"; } | ";
    for (const std::string loss : {"{ sleep 1; kill -HUP $(cat /tmp/pid); cat > /dev/null; }",
                                   "{ sleep 1; head -c 65536 > /dev/null; }"}) {
        put(work + "/flash", flash);
        auto r = run("pairflash", {"jimg", "cimg", "goc"}, hold + loss);
        // Either way the writer must finish both partitions and restart.
        EXPECT_EQ(r.status, kRestarted) << loss << r.err;
        EXPECT_EQ(data(), jimg) << loss;
        EXPECT_EQ(root(), cimg) << loss;
    }
}

// Runs the PowerPC build with a private /tmp and no mtd devices, so each case stops at its first
// missing file or device. pairflash needs /tmp/jimg before it opens mtd 1.
TEST(PairToolsPpc, RefuseWithoutFlash)
{
    struct Case
    {
        const char* program;
        const char* setup;
        const char* error;
    } cases[] = {
        {"pairdump", "", "pairdump: opening /dev/mtd/1: No such file or directory\n\n*** JFFS READ OPEN ERROR!\n"},
        {"pairflash", "", "pairflash: opening /tmp/jimg: No such file or directory\n\n*** JIMG OPEN ERROR!\n"},
        {"pairflash", "echo x > /tmp/jimg && ",
         "pairflash: opening /dev/mtd/1: No such file or directory\n\n*** JFFS WRITE OPEN ERROR!\n"},
    };
    for (const auto& c : cases) {
        auto r = runWithPrivateTmp({"/bin/sh", "-c",
                                    std::string(c.setup) + "exec " +
                                  shellLine(receiverCommand({Build::Ppc, c.program}))});
        EXPECT_EQ(r.status, 1) << c.program << c.error;
        EXPECT_EQ(errors(r), c.error);
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
