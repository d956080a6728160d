/*
 * Tests OutputInterpreter, which follows the receiver's telnet output, together with
 * TelnetLineSplitter. Raw chunks go to TnCnx1DataAvailable and come out as whole lines even when a
 * chunk ends mid-line. ProcessData takes one line at a time and advances whichever mode or step
 * field is active: login, format and partition answers, flash dump, pair write, copy listing,
 * image install or flash write. The fixture replaces the interpreter's hooks with recorders, so
 * each test sets a mode field directly, feeds lines, and checks both the public fields and what
 * the hooks recorded. Cases that share one fixture reset the fields they check before each run.
 */
#include "session/OutputInterpreter.h"
#include "core/Error.h"
#include "session/QStringPrinter.h"
#include "session/TelnetLineSplitter.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// An interpreter wired to recorders instead of a session and windows.
struct InterpreterFixture : ::testing::Test
{
    // Each send call appends here, so tests compare the exact order of replies to the receiver.
    QByteArrayList sent;
    int noops = 0;
    // transferRunning makes ftpTransferRunning report an active transfer; noopFails makes ftpNoop
    // throw, to check that the interpreter catches the error.
    bool transferRunning = false;
    bool noopFails = false;
    // Every value passed to setGA, in order; tests read the last one as the latest progress.
    std::vector<int> ga;
    QStringList lbl1;
    QStringList debug;
    OutputInterpreter in;

    void SetUp() override
    {
        OutputInterpreter::Hooks hooks;
        hooks.send = [this](const QByteArray& bytes) { sent += bytes; };
        hooks.ftpNoop = [this] {
            if (noopFails)
                throw Error("can't send NOOP: connection closed");
            ++noops;
        };
        hooks.ftpTransferRunning = [this] { return transferRunning; };
        hooks.setGA = [this](int value) { ga.push_back(value); };
        hooks.setLBL1 = [this](const QString& text) { lbl1 += text; };
        hooks.KxDebug = [this](const QString& text) { debug += text; };
        in.setHooks(hooks);
    }

    // Passes each line straight to ProcessData, skipping the splitter, for tests of a single mode.
    void lines(std::initializer_list<const char*> received)
    {
        for (const char* line : received)
            in.ProcessData(QString::fromUtf8(line));
    }
};

TEST(CleanStrToInt, TakesTheFirstRunOfDigits)
{
    struct Case
    {
        const char* text;
        std::optional<int> value;
    };
    // Leading blanks and zeros are skipped, and reading stops at the first non-digit, so "x7y8"
    // gives 7. Text with no ASCII digit, including the two-byte UTF-8 case, gives nullopt, and a
    // run too large for int is clamped to INT_MAX.
    const Case cases[] = {
        {" 45", 45},
        {"100", 100},
        {"  5", 5},
        {"007", 7},
        {"12a3", 12},
        {"x7y8", 7},
        {"45 ", 45},
        {"END", std::nullopt},
        {"", std::nullopt},
        {"  %", std::nullopt},
        {"\xD9\xA3", std::nullopt},
        {"99999999999999999999", INT_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutputInterpreter::Clean_StrToInt(QString::fromUtf8(c.text)), c.value) << '"' << c.text << '"';
}

TEST(TelnetLineSplitter, CutsChunksAsTheInterpreterExpects)
{
    struct Case
    {
        const char* name;
        std::vector<QByteArray> chunks;
        QStringList lines;
    };
    // Rules traced by these cases: LF ends a line and a CR before it stays. A single blank line
    // between two lines is dropped, but two leave one. A leading LF gives an empty first line, and
    // a final LF adds none. Text without a line end is handed over as it stands. Every one-byte
    // chunk is held and joined to the next. A NUL byte ends the chunk's text, dropping "cd\nef".
    const Case cases[] = {
        {"CR LF twice", {"abc\r\n\r\ndef"}, {"abc\r", "\r", "def"}},
        {"one blank line dropped", {"abc\n\ndef"}, {"abc", "def"}},
        {"two blank lines keep one", {"abc\n\n\ndef"}, {"abc", "", "def"}},
        {"leading LF", {"\nabc"}, {"", "abc"}},
        {"final LF", {"abc\n"}, {"abc"}},
        {"prompt without line end", {"KX>"}, {"KX>"}},
        {"incomplete tail handed over", {"--- Wr  4", "5 %\n"}, {"--- Wr  4", "5 %"}},
        {"one byte waits", {"K", "X> "}, {"KX> "}},
        {"one byte twice", {"a", "b", "cd\nef"}, {"abcd", "ef"}},
        {"NUL ends the text", {QByteArray("ab\0cd\nef", 8)}, {"ab"}},
    };
    for (const Case& c : cases) {
        TelnetLineSplitter splitter;
        QStringList lines;
        for (const QByteArray& chunk : c.chunks)
            lines += splitter.split(chunk);
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

TEST(TelnetLineSplitter, HoldsAnIncompleteTailWhenAskedUnlessItIsThePrompt)
{
    TelnetLineSplitter splitter;
    // With the second argument true, an unfinished tail after the last LF is held and put in front
    // of the next chunk, so "*** Re" and "cW ..." join; a tail of "KX>" is the prompt and is
    // handed over at once.
    EXPECT_EQ(splitter.split("--- Wr  4\n*** Re", true), QStringList{"--- Wr  4"});
    EXPECT_EQ(splitter.split("cW  10 % - VERIFY ERROR!\n--- RecW", true), QStringList{"*** RecW  10 % - VERIFY ERROR!"});
    EXPECT_EQ(splitter.split("  12 % - OK\nKX>", true), (QStringList{"--- RecW  12 % - OK", "KX>"}));
}

// A progress line cut between two chunks is still read as one line.
TEST_F(InterpreterFixture, SplitProgressLinesCountOnce)
{
    // Every chunk ends inside the next progress line; the halves must join, so the two VERIFY
    // ERROR lines count 2 and step 4 is kept.
    in.PairWriteStep = 4;
    for (const QByteArray& chunk : {QByteArray("--- RecW  2 % - OK\n*** Re"), QByteArray("cW  4 % - VERIFY ERROR!\n*"),
                                    QByteArray("** RecW  4 % - VERIFY ERROR!\n--- Rec"), QByteArray("W  4 % - OK\n")})
        in.TnCnx1DataAvailable(chunk);
    EXPECT_EQ(in.VerifyErrorCount, 2);
    EXPECT_EQ(in.PairWriteStep, 4);
    in.PairWriteStep = 0;
    in.FlashWriteMode = true;
    in.TnCnx1DataAvailable("--- Er  5");
    // The digits 5 and 0 arrive in different chunks and must join to 50.
    in.TnCnx1DataAvailable("0 %\n");
    EXPECT_EQ(in.FlashPercent, 50);
}

TEST_F(InterpreterFixture, PromptSeenFollowsTheLastLineOfAChunk)
{
    // PromptSeen follows only the last line of a chunk: "KX>" after "ls" sets it, and a chunk
    // ending in other text clears it.
    in.TnCnx1DataAvailable("ls\r\nKX>");
    EXPECT_TRUE(in.PromptSeen);
    in.TnCnx1DataAvailable("KX>\r\nsomething");
    EXPECT_FALSE(in.PromptSeen);
    // A byte held back reaches the interpreter with the next chunk.
    in.TnCnx1DataAvailable("\n");
    EXPECT_FALSE(in.PromptSeen);
    in.TnCnx1DataAvailable("KX>");
    EXPECT_TRUE(in.PromptSeen);
    // The single byte "K" is held back, so no line reaches the interpreter and PromptSeen keeps
    // its value.
    in.TnCnx1DataAvailable("K");
    EXPECT_TRUE(in.PromptSeen);
}

TEST_F(InterpreterFixture, LoginDialogue)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> lines;
        QByteArrayList sent;
        bool active;
        bool ok;
        int step;
    };
    // Each case starts a login, feeds lines and checks the replies, the flags and LoginStep. The
    // name goes out after the login prompt. Then either the password goes out after "Password:",
    // or "echo" goes out when an empty line follows the name. The next line sends the PS1 line and
    // reaches step 4. At step 4, "Login incorrect" fails the login. One step earlier, that text
    // only triggers the PS1 line. The echoed PS1 line holds "KX>" but doesn't end the login; only
    // the bare prompt does.
    const Case cases[] = {
        {"with password",
         {"dreambox login: ", "root\r", "Password: ", "\r", "PS1=\"KX>\"\r", "KX>"},
         {"root\r", "tulipcat\r", "PS1=\"KX>\"\r"},
         false,
         true,
         4},
        {"no password asked",
         {"dreambox login: ", "root\r", "\r", "BusyBox v1.1\r", "KX>"},
         {"root\r", "echo\r", "PS1=\"KX>\"\r"},
         false,
         true,
         4},
        {"echo of PS1 is no prompt",
         {"login: ", "root", "Password:", "", "PS1=\"KX>\""},
         {"root\r", "tulipcat\r", "PS1=\"KX>\"\r"},
         true,
         false,
         4},
        {"wrong password at step 4",
         {"login: ", "root", "Password:", "", "Login incorrect"},
         {"root\r", "tulipcat\r", "PS1=\"KX>\"\r"},
         false,
         false,
         4},
        {"wrong password one step early",
         {"login: ", "root", "Password:", "Login incorrect"},
         {"root\r", "tulipcat\r", "PS1=\"KX>\"\r"},
         true,
         false,
         4},
        {"never a login prompt", {"Welcome", "KX>", "Password:"}, {}, true, false, 1},
        {"name echoed on the prompt line", {"login: root"}, {"root\r"}, true, false, 2},
        {"echo before asking", {"root"}, {}, true, false, 2},
    };
    for (const Case& c : cases) {
        sent.clear();
        // startLogin starts every case afresh on the shared interpreter; sent is cleared by hand.
        in.startLogin("root", "tulipcat");
        for (const char* line : c.lines)
            in.ProcessData(QString::fromUtf8(line));
        EXPECT_EQ(sent, c.sent) << c.name;
        EXPECT_EQ(in.LoginActive, c.active) << c.name;
        EXPECT_EQ(in.LoginOk, c.ok) << c.name;
        EXPECT_EQ(in.LoginStep, c.step) << c.name;
    }
}

// The echo of the line that sets the prompt holds "KX>" too. However the
// receiver's answer is cut into chunks, the login ends with the prompt itself:
// a session counting prompts from then on would otherwise be one ahead.
TEST_F(InterpreterFixture, LoginEndsOnThePromptWhereverTheEchoIsCut)
{
    // Typed ahead, the line is echoed twice: by the terminal, then by the shell after its old prompt.
    for (const QByteArray answer : {QByteArray("PS1=\"KX>\"\r\nKX>"),
                                    QByteArray("PS1=\"KX>\"\r\n# PS1=\"KX>\"\r\nKX>")})
    // (A last chunk of one byte is held until the next, as every such chunk is.)
    for (qsizetype cut = 1; cut < answer.size() - 1; ++cut) {
        // Every cut from 1 to size-2 is tried, so the echo, its CR LF or the prompt is split
        // between two chunks; the trace shows the cut as "left | right".
        SCOPED_TRACE(answer.left(cut).toStdString() + " | " + answer.mid(cut).toStdString());
        in.startLogin("root", "tulipcat");
        in.TnCnx1DataAvailable("dreambox login: ");
        in.TnCnx1DataAvailable("root\r\nPassword: ");
        in.TnCnx1DataAvailable("\r\n");
        ASSERT_EQ(in.LoginStep, 4);
        in.TnCnx1DataAvailable(answer.left(cut));
        // Still active after the first part, even when that part holds a whole echoed PS1 line.
        EXPECT_TRUE(in.LoginActive);
        in.TnCnx1DataAvailable(answer.mid(cut));
        EXPECT_FALSE(in.LoginActive);
        EXPECT_TRUE(in.LoginOk);
    }
}

TEST_F(InterpreterFixture, LoginComesBeforeEveryMode)
{
    // While a login runs, modes set beforehand are left alone: the dump END doesn't advance
    // DumpMode, and the verify error is not counted.
    in.DumpMode = 1;
    in.FlashWriteMode = true;
    in.startLogin("root", "");
    lines({"--- Bkj END", "*** Wr  45 % - VERIFY ERROR!"});
    EXPECT_EQ(in.DumpMode, 1);
    EXPECT_EQ(in.VerifyErrorCount, 0);
}

TEST_F(InterpreterFixture, FormatQuestionsAreAnsweredUntilThePrompt)
{
    // Every "(y,n)" question gets "y" and CR. A question line that ends in the prompt gets its
    // answer and also ends the mode, after which questions go unanswered.
    in.MkfsAnswerMode = 1;
    lines({"mke2fs 1.35", "Proceed anyway? (y,n) ", "Writing inode tables: done", "Proceed anyway? (y,n) KX>"});
    EXPECT_EQ(sent, QByteArrayList({"y\r", "y\r"}));
    EXPECT_EQ(in.MkfsAnswerMode, 0);
    lines({"(y,n)"});
    EXPECT_EQ(sent.size(), 2);
}

TEST_F(InterpreterFixture, PartitionQuestionsGetTheDefaultThenYes)
{
    in.SfdiskStep = 1;
    // The first "part2 :" line comes before part1 and gets no answer; part1 to part4 each get a
    // bare CR, moving SfdiskStep from 1 to 5.
    lines({"Checking that no-one is using this disk right now ...", "/dev/scsi/host0/bus0/target0/lun0/part2 :",
           "/dev/scsi/host0/bus0/target0/lun0/part1 :", "/dev/.../part2 :", "/dev/.../part3 :", "/dev/.../part4 :"});
    EXPECT_EQ(in.SfdiskStep, 5);
    EXPECT_EQ(sent, QByteArrayList({"\r", "\r", "\r", "\r"})) << "the out-of-turn part2 question is not answered";
    // At step 5 the write question gets "y" and step 6; later questions and partition lines get
    // nothing, and by the prompt the step is back to 0.
    lines({"Do you want to write this to disk? [ynq] "});
    EXPECT_EQ(in.SfdiskStep, 6);
    EXPECT_EQ(sent.last(), "y\r");
    lines({"[ynq]", "part1 :"});
    EXPECT_EQ(sent.size(), 5);
    lines({"Successfully wrote the new partition table", "KX>"});
    EXPECT_EQ(in.SfdiskStep, 0);
}

TEST_F(InterpreterFixture, FlashDump)
{
    in.DumpMode = 1;
    // Bkj percentages are reported until the Bkj END; Bkc lines, trailing CR allowed, follow until
    // their END leaves 3; "--- Bkj abc" carries no number and reports nothing.
    lines({"--- Bkj   0 %", "--- Bkj  45 %", "--- Bkj abc", "--- Bkj END", "--- Bkc   7 %\r", "--- Bkc END\r"});
    EXPECT_EQ(ga, std::vector<int>({0, 45, 7}));
    EXPECT_EQ(in.DumpMode, 3);
    in.DumpMode = 1;
    // A "***" line during the dump sets -1, after which progress lines are ignored, so 12 stays
    // the last value.
    lines({"--- Bkj  12 %", "*** can't open /dev/mtd/1", "--- Bkj  50 %"});
    EXPECT_EQ(in.DumpMode, -1);
    EXPECT_EQ(ga.back(), 12);
}

TEST_F(InterpreterFixture, FlashPairWrite)
{
    struct Case
    {
        int step;
        const char* line;
        int stepAfter;
        int verifyErrors;
        std::optional<int> ga;
    };
    // Rej X and W lines report only at steps 1 and 2 respectively, and their END moves on. At step
    // 3, RecX reports, but a RecW verify error is only counted. At step 4, RecW lines report, and
    // errors are also counted. A failure line or a "***" Rej line gives -1. REBOOT gives 5 from
    // both steps tried. An unreadable percentage changes nothing.
    const Case cases[] = {
        {1, "--- RejX  10 %", 1, 0, 10},
        {1, "--- RejX END", 2, 0, std::nullopt},
        {2, "--- RejW  33 %", 2, 0, 33},
        {1, "--- RejW  33 %", 1, 0, std::nullopt},
        {2, "--- RejW END", 3, 0, std::nullopt},
        {3, "--- RecX 100 %", 3, 0, 100},
        {3, "*** RecW  12 % - VERIFY ERROR!", 3, 1, std::nullopt},
        {4, "*** RecW  12 % - VERIFY ERROR!", 4, 1, 12},
        {4, "--- RecW  60 % - OK", 4, 0, 60},
        {4, "--- RecW END - FINISHED OK!", 5, 0, std::nullopt},
        {4, "*** JFFS ERASE FAILURE!", -1, 0, std::nullopt},
        {2, "*** RejW  50 %", -1, 0, std::nullopt},
        {5, "--- REBOOT ---", 5, 0, std::nullopt},
        {2, "--- REBOOT ---", 5, 0, std::nullopt},
        {4, "--- RecW ??? %", 4, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        ga.clear();
        in.PairWriteStep = c.step;
        // Reset per case, since verify errors add up across calls.
        in.VerifyErrorCount = 0;
        in.ProcessData(QString::fromUtf8(c.line));
        EXPECT_EQ(in.PairWriteStep, c.stepAfter) << c.line;
        EXPECT_EQ(in.VerifyErrorCount, c.verifyErrors) << c.line;
        EXPECT_EQ(ga.empty() ? std::nullopt : std::optional<int>(ga.back()), c.ga) << c.line;
    }
}

TEST_F(InterpreterFixture, CopyListing)
{
    // In mode 2 every line starting with '/', trailing CR allowed, counts as a copied file, and
    // the line without one doesn't; the prompt ends the mode, so later paths aren't counted.
    in.CopyListMode = 2;
    lines({"/media/hdd/kxpro/OE/bin/busybox\r", "/media/hdd/kxpro/OE/bin/ls\r", "cp: no file name here",
           "/media/hdd/kxpro/OE/bin/cat\r", "/media/hdd/kxpro/OE/lib/libc.so.6"});
    EXPECT_EQ(in.CopiedFileCount, 4);
    EXPECT_EQ(lbl1, QStringList({"busybox", "libc.so.6"}));
    lines({"KX>"});
    EXPECT_EQ(in.CopyListMode, 0);
    lines({"/after/the/prompt"});
    EXPECT_EQ(in.CopiedFileCount, 4);
}

TEST_F(InterpreterFixture, ImageInstall)
{
    struct Case
    {
        int step;
        const char* line;
        int stepAfter;
        int result;
        int progress;
        int noops;
    };
    // CPY at step 1 goes to step 2 with result 1 and adds 15 progress; UNC at step 2 goes to 3
    // with result 2 and adds 30; each sends one NOOP. A marker at the wrong step changes nothing.
    // DONE ends at step 0, NOINI at step 3 only sets 127, error lines end with 255 or 254, and an
    // error anywhere in the line wins over CPY.
    const Case cases[] = {
        {1, "--- CPY", 2, 1, 15, 1},
        {2, "--- UNC", 3, 2, 30, 1},
        {1, "--- UNC", 1, 0, 0, 0},
        {3, "--- DONE!", 0, 0, 0, 0},
        {3, "*** NOINI", 3, 127, 0, 0},
        {2, "*** NOINI", 2, 0, 0, 0},
        {2, "*** ERROR mnt sqsh", 0, 255, 0, 0},
        {3, "*** ERR", 0, 255, 0, 0},
        {1, "*** CPERR", 0, 254, 0, 0},
        {1, "--- CPY *** ERR", 0, 255, 0, 0},
    };
    for (const Case& c : cases) {
        in.InstallStep = c.step;
        in.InstallResult = 0;
        in.InstallProgress = 0;
        noops = 0;
        in.ProcessData(QString::fromUtf8(c.line));
        EXPECT_EQ(in.InstallStep, c.stepAfter) << c.line;
        EXPECT_EQ(in.InstallResult, c.result) << c.line;
        EXPECT_EQ(in.InstallProgress, c.progress) << c.line;
        EXPECT_EQ(noops, c.noops) << c.line;
    }
}

TEST_F(InterpreterFixture, ImageInstallRunsThroughItsSteps)
{
    in.InstallStep = 1;
    // Progress 4 + 15 + 30 = 49; the second CPY comes at step 2 and is ignored, and DONE resets
    // only the step, keeping NOINI's 127.
    in.InstallProgress = 4;
    lines({"--- CPY", "--- CPY", "--- UNC", "*** NOINI", "--- DONE!"});
    EXPECT_EQ(in.InstallStep, 0);
    EXPECT_EQ(in.InstallResult, 127);
    EXPECT_EQ(in.InstallProgress, 49);
    EXPECT_EQ(noops, 2);
}

TEST_F(InterpreterFixture, FlashWrite)
{
    struct Case
    {
        const char* line;
        int percent;
        int verifyErrors;
    };
    // Each line starts from FlashPercent 7: Er and Wr lines set the percentage, a verify error is
    // also counted, REBOOT after a percentage gives 100, and lines without a number leave 7.
    const Case cases[] = {
        {"--- Er  12 %", 12, 0},
        {"--- Wr  45 % - OK", 45, 0},
        {"*** Wr  45 % - VERIFY ERROR!", 45, 1},
        {"--- Wr 100 % - FINISHED OK!", 100, 0},
        {"--- Wr  99 % REBOOT", 100, 0},
        {"--- REBOOT ---", 7, 0},
        {"--- Er abc", 7, 0},
        {"*** can't open /dev/mtd/0", 7, 0},
    };
    in.FlashWriteMode = true;
    for (const Case& c : cases) {
        in.FlashPercent = 7;
        in.VerifyErrorCount = 0;
        in.ProcessData(QString::fromUtf8(c.line));
        EXPECT_EQ(in.FlashPercent, c.percent) << c.line;
        EXPECT_EQ(in.VerifyErrorCount, c.verifyErrors) << c.line;
    }
    in.FlashWriteMode = false;
    in.ProcessData("--- Er  50 %");
    EXPECT_EQ(in.FlashPercent, 7);
}

TEST_F(InterpreterFixture, OnlyTheFirstActiveModeSeesALine)
{
    // DumpMode comes first, so the "***" line ends the dump at -1 and the flash write never sees
    // it; only the next line reaches the flash write.
    in.DumpMode = 1;
    in.FlashWriteMode = true;
    lines({"*** Wr  45 % - VERIFY ERROR!"});
    EXPECT_EQ(in.DumpMode, -1);
    EXPECT_EQ(in.VerifyErrorCount, 0);
    lines({"*** Wr  46 % - VERIFY ERROR!"});
    EXPECT_EQ(in.VerifyErrorCount, 1);
    EXPECT_EQ(in.FlashPercent, 46);
}

TEST_F(InterpreterFixture, KeepAliveAfterEveryEleventhProgressLine)
{
    // Only lines with a value count: ten valued lines, three without, then the 11th valued line
    // sends one NOOP and resets KeepAliveCount; 22 more lines send two more, 3 in all.
    in.DumpMode = 1;
    for (int i = 0; i < 10; ++i)
        in.ProcessData(QStringLiteral("--- Bkj %1 %").arg(i, 3));
    // Lines that carry no value are no progress.
    lines({"--- Bkj END", "--- Bkc abc", "unrelated"});
    EXPECT_EQ(noops, 0);
    lines({"--- Bkc  10 %"});
    EXPECT_EQ(noops, 1);
    EXPECT_EQ(in.KeepAliveCount, 0);
    for (int i = 0; i < 22; ++i)
        lines({"--- Bkc  11 %"});
    EXPECT_EQ(noops, 3);
}

TEST_F(InterpreterFixture, KeepAliveIsSkippedWhileATransferRuns)
{
    // While a transfer runs, eleven copied files send no NOOP and leave KeepAliveCount at 0; once
    // it ends, eleven more send one. At CPY the install's NOOP is skipped too, yet its step still
    // advances.
    in.CopyListMode = 1;
    transferRunning = true;
    for (int i = 0; i < 11; ++i)
        lines({"/a/file"});
    EXPECT_EQ(noops, 0);
    EXPECT_EQ(in.KeepAliveCount, 0);
    transferRunning = false;
    for (int i = 0; i < 11; ++i)
        lines({"/a/file"});
    EXPECT_EQ(noops, 1);

    in.CopyListMode = 0;
    in.InstallStep = 1;
    transferRunning = true;
    lines({"--- CPY"});
    EXPECT_EQ(noops, 1);
    EXPECT_EQ(in.InstallStep, 2);
}

TEST_F(InterpreterFixture, FailedKeepAliveStaysInside)
{
    // ftpNoop throws at CPY and UNC; both errors are caught and reported through KxDebug, the
    // install still reaches DONE, and it keeps result 2 from UNC.
    noopFails = true;
    in.InstallStep = 1;
    EXPECT_NO_THROW(lines({"--- CPY", "--- UNC", "--- DONE!"}));
    EXPECT_EQ(in.InstallStep, 0);
    EXPECT_EQ(in.InstallResult, 2);
    ASSERT_EQ(debug.size(), 2);
    EXPECT_TRUE(debug[0].contains("can't send NOOP")) << debug[0].toStdString();
}

TEST_F(InterpreterFixture, WorksWithoutHooks)
{
    // No setHooks call: the login, thirty progress lines that pass the keep-alive limit and a copy
    // listing must all run with the default hooks.
    OutputInterpreter bare;
    bare.startLogin("root", "pw");
    bare.TnCnx1DataAvailable("login: root\r\nPassword:\r\n\r\nKX>");
    EXPECT_TRUE(bare.LoginOk);
    bare.DumpMode = 1;
    for (int i = 0; i < 30; ++i)
        bare.ProcessData("--- Bkj  10 %");
    bare.DumpMode = 0;
    bare.CopyListMode = 1;
    bare.ProcessData("/a/long-name");
    EXPECT_EQ(bare.CopiedFileCount, 1);
}

} // namespace
