/*
 * Tests Locale against files written into a temporary folder. Each test writes language files,
 * then calls InitLocale to list the folder, select to pick an index and LoadLocale to fill the
 * numbered entries, and reads them back through GetStr. The fixture collects each error dialog
 * text, so a test can check that a failure shows exactly one message and a success shows none. The
 * load helper runs InitLocale, select and LoadLocale again on every call, so a second load in one
 * test rereads the rewritten file from the start.
 */
#include "session/Locale.h"
#include "session/QStringPrinter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

void putFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

struct LocaleFixture : ::testing::Test
{
    QTemporaryDir dir;
    // Built from dir.path(), so dir must stay declared above it: members are initialized in
    // declaration order.
    Locale locale{dir.path()};
    QStringList dialogs;

    void SetUp() override
    {
        locale.setErrorDialog([this](const QString& text) { dialogs += text; });
    }

    // Writes one language file, lists the folder and loads that language.
    bool load(const QByteArray& bytes, const QString& language = "English")
    {
        // Only names ending in the full ".locale.kxpro.txt" are listed, as
        // ListsTheLanguagesOfTheFolder shows.
        putFile(dir.filePath(language + ".locale.kxpro.txt"), bytes);
        locale.InitLocale();
        // The result of select is not checked here; a failed selection shows up as LoadLocale
        // returning false.
        locale.select(int(locale.languages().indexOf(language)));
        return locale.LoadLocale();
    }
};

// Writes "text N" lines from first to last inclusive, so entries(0, 342) gives 343 lines, one for
// each entry 0 to 342.
QByteArray entries(int first, int last, const char* lineEnd = "\r\n")
{
    QByteArray text;
    for (int i = first; i <= last; ++i)
        text += "text " + QByteArray::number(i) + lineEnd;
    return text;
}

TEST_F(LocaleFixture, ListsTheLanguagesOfTheFolder)
{
    putFile(dir.filePath("Italiano.locale.kxpro.txt"), "it\n");
    putFile(dir.filePath("English.locale.kxpro.txt"), "en\n");
    putFile(dir.filePath("Deutsch.locale.txt"), "no\n");
    putFile(dir.filePath("readme.txt"), "no\n");
    QDir(dir.path()).mkdir("Folder.locale.kxpro.txt");
    locale.InitLocale();
    // Only regular files with the whole suffix are listed, sorted, with the suffix removed; the
    // shorter suffix, the readme and the directory are left out.
    EXPECT_EQ(locale.languages(), QStringList({"English", "Italiano"}));
    EXPECT_EQ(locale.selectedIndex(), 0);
    EXPECT_TRUE(locale.LoadLocale());
    EXPECT_EQ(locale.languageFolder(), "en");
    EXPECT_TRUE(locale.select(1));
    EXPECT_TRUE(locale.LoadLocale());
    EXPECT_EQ(locale.GetStr(0), "it");
    EXPECT_TRUE(dialogs.isEmpty());
}

TEST_F(LocaleFixture, CommentLinesUseUpNoEntryNumber)
{
    ASSERT_TRUE(load(entries(0, 342)));
    std::vector<QString> plain;
    for (int n = 0; n <= 342; ++n)
        plain.push_back(locale.GetStr(n));
    EXPECT_EQ(plain[5], "text 5");

    // A comment line follows every entry whose number divides by 3 (0, 3, 6, ...); since comments
    // take no number, every entry must equal the load without comments.
    QByteArray commented = "# header\r\n#\r\n";
    for (int i = 0; i <= 342; ++i)
        commented += "text " + QByteArray::number(i) + "\r\n" + (i % 3 ? "" : "# about the next one\r\n");
    ASSERT_TRUE(load(commented));
    for (int n = 0; n <= 342; ++n)
        EXPECT_EQ(locale.GetStr(n), plain[n]) << n;
}

TEST_F(LocaleFixture, EmptyLinesAreEntriesAndLineEndsAreNotPartOfThem)
{
    // Traced: "help" is entry 0, the blank CR LF line is 1, "#x" is skipped, leading blanks keep
    // the '#' line as entry 4, the unterminated last line is 5, and 6 stays empty.
    ASSERT_TRUE(load("help\r\n\r\nsecond\n#x\nthird\r\n  # not a comment\nlast without line end"));
    EXPECT_EQ(locale.GetStr(0), "help");
    EXPECT_EQ(locale.GetStr(1), "");
    EXPECT_EQ(locale.GetStr(2), "second");
    EXPECT_EQ(locale.GetStr(3), "third");
    EXPECT_EQ(locale.GetStr(4), "  # not a comment");
    EXPECT_EQ(locale.GetStr(5), "last without line end");
    EXPECT_EQ(locale.GetStr(6), "");
}

TEST_F(LocaleFixture, LongLinesAreCutAt512Characters)
{
    struct Case
    {
        int length;
        int kept;
    };
    // Lines of up to 512 characters are kept whole and longer ones are cut to 512, so the final
    // 'Z' survives only when nothing was cut; entry 2 proves the cut remainder doesn't become an
    // entry of its own.
    for (const Case c : {Case{511, 511}, Case{512, 512}, Case{513, 512}, Case{600, 512}, Case{5000, 512}}) {
        QByteArray line(c.length, 'x');
        line[c.length - 1] = 'Z';
        ASSERT_TRUE(load("zero\n" + line + "\r\nafter\n"));
        QString expected(c.kept, 'x');
        if (c.kept == c.length)
            expected[c.kept - 1] = 'Z';
        EXPECT_EQ(locale.GetStr(1), expected) << c.length;
        EXPECT_EQ(locale.GetStr(2), "after") << c.length;
    }
}

TEST_F(LocaleFixture, ShortFileLeavesTheRestEmptyAndLaterLinesAreIgnored)
{
    ASSERT_TRUE(load(entries(0, 342)));
    // After a full load, a three-line file must clear entries 3 onward, not leave the earlier text
    // in them.
    ASSERT_TRUE(load("only\nthree\nlines\n"));
    EXPECT_EQ(locale.GetStr(2), "lines");
    // Every entry is replaced by each load, also by an empty one.
    EXPECT_EQ(locale.GetStr(3), "");
    EXPECT_EQ(locale.GetStr(342), "");

    // The file has 401 lines, but everything past entry 342 is dropped.
    ASSERT_TRUE(load(entries(0, 400)));
    EXPECT_EQ(locale.GetStr(342), "text 342");
    EXPECT_EQ(locale.GetStr(343), "");

    ASSERT_TRUE(load(""));
    EXPECT_EQ(locale.GetStr(0), "");
}

TEST_F(LocaleFixture, NumbersOutsideTheTableGiveEmptyText)
{
    ASSERT_TRUE(load(entries(0, 342)));
    for (int n : {-1, 343, 100000, INT_MIN})
        EXPECT_EQ(locale.GetStr(n), "") << n;
}

TEST_F(LocaleFixture, MissingFileShowsTheErrorAndKeepsTheTable)
{
    ASSERT_TRUE(load(entries(0, 342)));
    dialogs.clear();
    // With the file gone, LoadLocale fails with one dialog but leaves the entries from the earlier
    // load.
    ASSERT_TRUE(QFile::remove(dir.filePath("English.locale.kxpro.txt")));
    EXPECT_FALSE(locale.LoadLocale());
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].startsWith("Locale text file not found!! Unable to run!"));
    EXPECT_TRUE(dialogs[0].contains("\"Locale\" folder"));
    EXPECT_EQ(locale.GetStr(7), "text 7");
}

TEST_F(LocaleFixture, NoFolderOrNoSelectionFailsToLoad)
{
    Locale nowhere(dir.filePath("missing"));
    int shown = 0;
    nowhere.setErrorDialog([&](const QString&) { ++shown; });
    nowhere.InitLocale();
    EXPECT_TRUE(nowhere.languages().isEmpty());
    EXPECT_EQ(nowhere.selectedIndex(), -1);
    EXPECT_FALSE(nowhere.LoadLocale());
    EXPECT_EQ(shown, 1);

    putFile(dir.filePath("English.locale.kxpro.txt"), "en\n");
    locale.InitLocale();
    // Index 1 is past the single listed language: select fails and clears the selection that
    // InitLocale had set to 0.
    EXPECT_FALSE(locale.select(1));
    EXPECT_EQ(locale.selectedIndex(), -1);
    EXPECT_FALSE(locale.LoadLocale());
    EXPECT_EQ(dialogs.size(), 1);
}

TEST_F(LocaleFixture, EveryLoadOpensTheHelpNoticeAgain)
{
    ASSERT_TRUE(load("en\n"));
    locale.setHelpNoticeShown(true);
    ASSERT_TRUE(locale.LoadLocale());
    EXPECT_FALSE(locale.helpNoticeShown());
}

TEST_F(LocaleFixture, CharacterSetComesFromTheLastEntryAndDecodesTheText)
{
    struct Case
    {
        const char* name;
        QByteArray entry342;
        QByteArray entry1;
        quint8 charset;
        QString text1;
    };
    const Case cases[] = {
        // An empty entry leaves "_CHARSET": its first character decides.
        {"empty", "", "caf\xE9", '_', QStringLiteral("café")},
        {"Russian", "\xCC", "\xCF\xF0\xE8\xE2\xE5\xF2", 204, QStringLiteral("Привет")},
        {"Greek", "\xA1", "\xE1\xE2\xE3", 161, QStringLiteral("αβγ")},
        {"Central European",
         "\xEE"
         "EASTEUROPE",
         "\xB9", 238, QStringLiteral("ą")},
        {"Western", QByteArray(1, '\0'), "\x80 caf\xE9", 0, QStringLiteral("€ café")},
    };
    for (const Case& c : cases) {
        QByteArray file = "folder\n" + c.entry1 + "\n";
        for (int i = 2; i < 342; ++i)
            file += "\n";
        file += c.entry342 + "\n";
        ASSERT_TRUE(load(file)) << c.name;
        // In each case the expected charset is the first byte of entry 342, and entry 1 is decoded
        // with the code page of that charset.
        EXPECT_EQ(locale.LocaleCharset(), c.charset) << c.name;
        EXPECT_EQ(locale.GetStr(1), c.text1) << c.name;
    }
}

TEST_F(LocaleFixture, FileWithUtf8MarkIsReadAsUtf8)
{
    // A leading UTF-8 mark switches decoding to UTF-8 and is not part of the first line, so "#
    // comment" is still seen as a comment.
    ASSERT_TRUE(load("\xEF\xBB\xBF# comment\nenglish\nPa\xC3\xB1"
                     "al \xE2\x82\xAC\n"));
    EXPECT_EQ(locale.GetStr(0), "english");
    EXPECT_EQ(locale.GetStr(1), QStringLiteral("Pañal €"));

    // 600 two-byte letters make 1200 bytes; the cut to 512 counts decoded characters here, so 512
    // letters remain and the rest is not read as entry 2.
    QByteArray wide;
    for (int i = 0; i < 600; ++i)
        wide += "\xC3\xA9";
    ASSERT_TRUE(load("\xEF\xBB\xBFzero\n" + wide + "\nnext\n"));
    EXPECT_EQ(locale.GetStr(1), QString(512, QChar(0xE9)));
    EXPECT_EQ(locale.GetStr(2), "next");
}

} // namespace
