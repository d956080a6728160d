/*
 * Tests imgflash against a flash file through FlashFixture, whose layout here puts a six-block
 * root partition, /dev/mtd/0, and a ten-block erase device, /dev/mtd/3, both at offset 0 of the
 * same flash. Each test writes a shim configuration with conf, sometimes with a fault such as
 * bad_write or stuck_erase, puts an image at img, runs imgflash and checks the progress lines on
 * stdout, the error text, the exit status and the flash bytes afterwards. The expected outputs
 * show that all ten blocks are erased first and the image is then written and verified block by
 * block, and that success ends in a restart.
 */
#include "receiver/FlashFixture.h"

namespace {

constexpr size_t kRootBlocks = 6; // /dev/mtd/0
constexpr size_t kAllBlocks = 10; // /dev/mtd/3: the ten-block erase device

class Imgflash : public FlashFixture
{
protected:
    void SetUp() override
    {
        FlashFixture::SetUp();
        // Both partitions start at offset 0, so erasing /dev/mtd/3 clears every block that
        // /dev/mtd/0 covers as well as the four behind it.
        layout(kAllBlocks, "mtd 0 0 " + std::to_string(kRootBlocks * kBlock) + "\nmtd 3 0 " +
                               std::to_string(kAllBlocks * kBlock) + "\n");
    }

    // Runs imgflash with image (none when missing); wrap runs it as "$@".
    RunResult run(const std::string* image, const std::string& wrap = "exec \"$@\"")
    {
        // The old image is removed first, so a null image really means that none exists.
        std::filesystem::remove(work + "/img");
        if (image)
            put(work + "/img", *image);
        return FlashFixture::run("imgflash", image ? std::vector<std::string>{"img"} : std::vector<std::string>{},
                                 wrap);
    }
};

// One line per block of the ten-block device, then 100.
std::string eraseLines() { return lines("--- Er ", steps(0, 10, 10), " %\n"); }

const std::string kFinished = "--- Wr 100 % - FINISHED OK!\n--- Wr 100 % - FINISHED OK!\n\n--- REBOOT ---\n\n";

TEST_F(Imgflash, WritesVerifiesAndRestarts)
{
    struct Case
    {
        size_t size;
        std::string shim;
        std::string writeLines;
    } cases[] = {
        {kBlock, "", "--- Wr 100 % - OK\n"},
        {kBlock * 5 / 2, "", "--- Wr  40 % - OK\n--- Wr  80 % - OK\n--- Wr 100 % - OK\n"},
        // The first write of block 1 does not read back: that block again, same percent.
        {kBlock * 5 / 2, "bad_write 1\n",
         "--- Wr  40 % - OK\n*** Wr  80 % - VERIFY ERROR!\n--- Wr  80 % - OK\n--- Wr 100 % - OK\n"},
        {kRootBlocks * kBlock, "", ""},
    };
    // With a 2.5-block image there are three block writes, and the percentages are written blocks
    // over 2.5: 1 / 2.5 = 40, 2 / 2.5 = 80, then 100 for the partial last block.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        conf(c.shim);
        // A fresh flash for each case, so bytes from an earlier case can't pass for this one.
        put(work + "/flash", flash);
        // Seeding with the size gives each case different image bytes.
        const std::string image = seededBytes(c.size, unsigned(c.size));
        auto r = run(&image);
        EXPECT_EQ(r.status, kRestarted) << r.err;
        // The full-partition case checks only the ending, below.
        if (!c.writeLines.empty())
            EXPECT_EQ(r.out, eraseLines() + c.writeLines + kFinished);
        EXPECT_TRUE(r.out.ends_with("--- Wr 100 % - OK\n" + kFinished)) << r.out;
        EXPECT_EQ(errors(r), "");
        const std::string after = bytesOf(work + "/flash");
        EXPECT_EQ(after.substr(0, c.size), image);
        // Everything behind the image must read as erased 0xff.
        EXPECT_EQ(after.substr(c.size), std::string(after.size() - c.size, '\xff')) << "the rest is erased";
    }
}

TEST_F(Imgflash, RefusesBeforeErasingAnything)
{
    conf();
    // tooBig is 786433 bytes, one more than six blocks of 131072 (0x20000) bytes, the partition's
    // 786432.
    const std::string empty, tooBig = seededBytes(kRootBlocks * kBlock + 1, 3);
    struct Case
    {
        const std::string* image;
        const char* error;
    } cases[] = {
        {nullptr, "imgflash: opening /tmp/img: No such file or directory\n\n*** IMG OPEN ERROR!\n"},
        {&empty, "imgflash: sizing /tmp/img: the file is empty\n\n*** IMG SIZE=0!\n"},
        {&tooBig, "imgflash: sizing /tmp/img: 786433 bytes, more than the partition's 786432\n"
                  "\n*** IMG TOO BIG FOR THE FLASH!\n"},
    };
    for (const auto& c : cases) {
        auto r = run(c.image);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(errors(r), c.error);
        EXPECT_EQ(r.out, "");
        // Each refusal comes before any erase, so the flash must be byte for byte as it was.
        EXPECT_EQ(bytesOf(work + "/flash"), flash) << "the flash was touched";
    }
}

TEST_F(Imgflash, GivesUpOnABlockThatNeverReadsBack)
{
    // Block 1 holds zeros and never erases: no write can set its bits again.
    std::string zeroed = flash;
    // Block 1 covers bytes 0x20000 to 0x3ffff, the offset 0x00020000 that both error lines name.
    std::fill(zeroed.begin() + kBlock, zeroed.begin() + 2 * kBlock, '\0');
    put(work + "/flash", zeroed);
    conf("stuck_erase 1\n");
    const std::string image = seededBytes(3 * kBlock, 11);
    auto r = run(&image);
    EXPECT_EQ(r.status, 1) << "no restart with a bad flash";
    // The first of three blocks gets through at 33 %; block 1 then fails its verification at 66 %
    // on every try.
    std::string expected = eraseLines() + "--- Wr  33 % - OK\n";
    // Eight failed verifications of the block before imgflash gives up, as this test fixes it.
    for (int i = 0; i < 8; i++)
        expected += "*** Wr  66 % - VERIFY ERROR!\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(errors(r), "imgflash: erasing /dev/mtd/3 at 0x00020000: Input/output error\n"
                         "\n*** MTD ERASE FAILURE!\n"
                         "imgflash: verifying /dev/mtd/0 at 0x00020000: the block never read back as written\n"
                         "\n*** FLASH BLOCK WRITE FAILED! FLASH THE IMAGE AGAIN BEFORE RESTARTING.\n");
}

TEST_F(Imgflash, EraseFailureIsReportedAndTheWriterGoesOn)
{
    // Block 8 starts at 8 × 0x20000 = 0x00100000, beyond the one-block image and beyond
    // /dev/mtd/0, so its failed erase is reported and the write still completes and restarts.
    conf("stuck_erase 8\n");
    const std::string image = seededBytes(kBlock, 5);
    auto r = run(&image);
    EXPECT_EQ(r.status, kRestarted);
    EXPECT_EQ(errors(r), "imgflash: erasing /dev/mtd/3 at 0x00100000: Input/output error\n\n*** MTD ERASE FAILURE!\n");
    EXPECT_EQ(r.out, eraseLines() + "--- Wr 100 % - OK\n" + kFinished);
}

TEST_F(Imgflash, LostSessionDoesNotStopTheWriter)
{
    conf();
    const std::string image = seededBytes(4 * kBlock, 9);
    // A full pipe holds the writer in its first progress line, once erasing
    // has begun; then its session goes: a hang-up, or nobody reading any more.
    const std::string hold = "{ head -c 65536 /dev/zero; sh -c 'echo $$ > /tmp/pid; exec \"$@\"' sh \"$@\"; } | ";
    // The first loss sends imgflash a hang-up and then drains the pipe; the second reads only the
    // 64 KiB of filler and exits, leaving nobody to read the rest.
    const std::string losses[] = {
        "{ sleep 1; kill -HUP $(cat /tmp/pid); cat > /dev/null; }",
        "{ sleep 1; head -c 65536 > /dev/null; }",
    };
    for (const auto& loss : losses) {
        put(work + "/flash", flash);
        auto r = run(&image, hold + loss);
        EXPECT_EQ(r.status, kRestarted) << loss << r.err;
        // Despite either loss, the whole image must be on the flash.
        EXPECT_EQ(bytesOf(work + "/flash").substr(0, image.size()), image) << loss;
    }
}

TEST(ImgflashPpc, RefusesWithoutImageOrFlash)
{
    // The PowerPC build on its paths that need no device.
    const std::string host = std::string(BUILD_DIR) + "/tests";
    struct Case
    {
        // Shell commands run before imgflash to prepare /tmp/img.
        const char* setup;
        const char* error;
    } cases[] = {
        {"", "imgflash: opening /tmp/img: No such file or directory\n\n*** IMG OPEN ERROR!\n"},
        {": > /tmp/img && ", "imgflash: sizing /tmp/img: the file is empty\n\n*** IMG SIZE=0!\n"},
        {"echo image > /tmp/img && ",
         "imgflash: opening /dev/mtd/0: No such file or directory\n\n*** MTD WRITE OPEN ERROR!\n"},
    };
    for (const auto& c : cases) {
        // Without the fixture's flash there is no /dev/mtd/0, so an image of nonzero size gets as
        // far as opening it.
        auto r = runWithPrivateTmp({"/bin/sh", "-c",
                                    std::string(c.setup) + "exec " +
                                  shellLine(receiverCommand({Build::Ppc, "imgflash"}))});
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_EQ(errors(r), c.error);
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
