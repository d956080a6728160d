#include "session/Locale.h"
#include "session/QStringPrinter.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <memory>

// The locale files and help pages that ship beside the program.

namespace {

// Every text number the program shows somewhere: captions, hints, dialogs,
// progress labels. Kept as a table here so that a text the program needs
// can't quietly go missing from one language.
struct Range
{
    int first;
    int last;
};
constexpr Range kShownTexts[] = {
    {1, 14},   {16, 20},   {23, 32},   {34, 46},   {50, 51},   {53, 58},
    {60, 93},  {97, 97},   {99, 124},  {126, 151}, {153, 328}, {331, 341},
};
// Entry 0 names the help folder, entry 342 carries the font character set.
constexpr int kHelpFolderEntry = 0;
constexpr int kCharsetEntry = 342;

// Each named in its own language, as the list shows it.
const QStringList kLanguages = {"English", "Italiano"};
const QStringList kHelpPages = {"flash.htm", "multiboot.htm", "config.htm"};
// The help folders, as the languages' entry 0 names them.
const QStringList kHelpFolders = {"English", "Italian"};

QSet<int> shownTexts()
{
    QSet<int> numbers;
    for (const Range& r : kShownTexts)
        for (int n = r.first; n <= r.last; ++n)
            numbers.insert(n);
    return numbers;
}

QString localeFile(const QString& language)
{
    return QDir(LOCALE_DIR).filePath(language + Locale::fileSuffix());
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Loads one shipped language the way the program does; null when it can't.
std::unique_ptr<Locale> loadLanguage(const QString& language, QStringList* dialogs)
{
    auto locale = std::make_unique<Locale>(QString(LOCALE_DIR));
    locale->setErrorDialog([dialogs](const QString& text) { *dialogs += text; });
    locale->InitLocale();
    if (!locale->select(int(locale->languages().indexOf(language))) || !locale->LoadLocale())
        return nullptr;
    return locale;
}

struct LocaleFiles : ::testing::TestWithParam<QString>
{
    QStringList dialogs;
    std::unique_ptr<Locale> locale;

    void SetUp() override
    {
        locale = loadLanguage(GetParam(), &dialogs);
        ASSERT_NE(locale, nullptr) << GetParam().toStdString() << " can't be loaded from " << LOCALE_DIR;
        ASSERT_TRUE(dialogs.isEmpty());
    }
};

TEST(LocaleFolder, ListsEveryShippedLanguage)
{
    Locale locale{QString(LOCALE_DIR)};
    locale.InitLocale();
    for (const QString& language : kLanguages)
        EXPECT_TRUE(locale.languages().contains(language)) << language.toStdString();
}

// Filled exactly where the program shows a text: a missing or doubled line
// shifts every later text and shows up here as a mismatch at the shift.
TEST_P(LocaleFiles, FillsExactlyTheTextsThatAreShown)
{
    const QSet<int> shown = shownTexts();
    for (int n = 0; n < Locale::EntryCount; ++n) {
        const bool wanted = shown.contains(n) || n == kHelpFolderEntry || n == kCharsetEntry;
        const QString text = locale->GetStr(n);
        if (wanted)
            EXPECT_FALSE(text.trimmed().isEmpty()) << "text " << n << " is empty";
        else
            EXPECT_TRUE(text.isEmpty()) << "text " << n << " is not used but holds " << text.toStdString();
    }
}

TEST_P(LocaleFiles, UsesTheWesternCharacterSet)
{
    // ANSI_CHARSET; any other code would also change how the 8-bit text is read.
    EXPECT_EQ(locale->LocaleCharset(), 0);
    EXPECT_EQ(Locale::codePage(locale->LocaleCharset()), "windows-1252");
}

// The program puts blanks, colons, question marks and values around these
// texts itself; a text that brings its own would show them twice.
TEST_P(LocaleFiles, TextsLeaveTheJoiningToTheProgram)
{
    for (int n = 1; n < kCharsetEntry; ++n) {
        const QString text = locale->GetStr(n);
        EXPECT_EQ(text, text.trimmed()) << "text " << n << " has blanks at an end";
    }
    // Texts that the program continues in the same sentence with a name, a
    // host, a size or a device: ending punctuation belongs after the addition.
    const int continued[] = {26,  31,  35,  36,  40,  69,  70,  84,  99,  142, 150, 183, 185,
                             193, 195, 196, 198, 199, 282, 283, 284, 293, 294, 325};
    for (int n : continued) {
        const QString text = locale->GetStr(n);
        EXPECT_FALSE(text.isEmpty() || QStringLiteral(".?!,:;").contains(text.back()))
            << "text " << n << " ends before the program has added its part: " << text.toStdString();
    }
}

// Texts 45 and 46 go into the web address that puts the flash message on the
// TV, inside a double-quoted shell word: blanks must already be %20, and
// nothing may have a meaning to the shell or to the address.
TEST_P(LocaleFiles, TvMessageTextsAreReadyForTheWebAddress)
{
    static const QRegularExpression safe(QStringLiteral("^(?:[A-Za-z0-9.,-]|%[0-9A-Fa-f]{2})+$"));
    for (int n : {45, 46}) {
        const QString text = locale->GetStr(n);
        EXPECT_TRUE(safe.match(text).hasMatch()) << "text " << n << ": " << text.toStdString();
    }
}

TEST_P(LocaleFiles, LinkTextIsAWebAddress)
{
    const QUrl url(locale->GetStr(2), QUrl::StrictMode);
    EXPECT_TRUE(url.isValid()) << url.errorString().toStdString();
    EXPECT_TRUE(url.scheme() == "https" || url.scheme() == "http") << url.toString().toStdString();
    EXPECT_FALSE(url.host().isEmpty());
}

// What an editor can break without the loader noticing: the encoding, and
// lines that the loader would cut.
TEST_P(LocaleFiles, FileIsLatinTextWithinTheLineLimit)
{
    const QByteArray bytes = readAll(localeFile(GetParam()));
    ASSERT_FALSE(bytes.isEmpty());
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        EXPECT_LE(line.size(), Locale::LineLimit) << "line " << i + 1;
    }
    // Bytes 0x80-0x9F mean different characters in Latin-1 and Windows-1252.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        EXPECT_FALSE(byte >= 0x80 && byte <= 0x9F) << "byte " << int(byte) << " at offset " << i;
    }
    // A file saved as UTF-8 would show every accented letter as two characters.
    const bool highBytes = std::any_of(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; });
    if (highBytes) {
        QStringDecoder utf8(QStringConverter::Utf8);
        const QString asUtf8 = utf8(bytes);
        EXPECT_TRUE(utf8.hasError()) << "the file is UTF-8, not 8-bit text";
    }
}

TEST_P(LocaleFiles, HelpFolderHoldsEveryPage)
{
    const QDir docs(QDir(LOCALE_DIR).filePath("docs"));
    const QString folder = locale->languageFolder();
    ASSERT_TRUE(docs.exists(folder)) << "no help folder named " << folder.toStdString();
    for (const QString& page : kHelpPages)
        EXPECT_TRUE(QFile::exists(docs.filePath(folder + '/' + page))) << folder.toStdString() << '/'
                                                                        << page.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Shipped, LocaleFiles, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<QString>& info) { return info.param.toStdString(); });

// The help pages open from the user's disk, often without a network: they
// must be whole on their own.
struct HelpPage : ::testing::TestWithParam<QString>
{
    QString path;
    QString html;

    void SetUp() override
    {
        path = QDir(LOCALE_DIR).filePath("docs/" + GetParam());
        const QByteArray bytes = readAll(path);
        ASSERT_FALSE(bytes.isEmpty()) << path.toStdString();
        QStringDecoder utf8(QStringConverter::Utf8);
        html = utf8(bytes);
        ASSERT_FALSE(utf8.hasError()) << path.toStdString() << " is not UTF-8";
    }
};

QStringList allPages()
{
    QStringList pages;
    for (const QString& folder : kHelpFolders)
        for (const QString& page : kHelpPages)
            pages += folder + '/' + page;
    return pages;
}

TEST_P(HelpPage, HasATitleAndDeclaresItsEncoding)
{
    static const QRegularExpression title(QStringLiteral("<title>([^<]*)</title>"),
                                          QRegularExpression::CaseInsensitiveOption);
    const auto match = title.match(html);
    ASSERT_TRUE(match.hasMatch());
    EXPECT_FALSE(match.captured(1).trimmed().isEmpty());
    EXPECT_TRUE(html.contains(QRegularExpression(QStringLiteral("<meta charset=\"utf-8\">"),
                                                 QRegularExpression::CaseInsensitiveOption)));
    EXPECT_TRUE(html.trimmed().endsWith("</html>", Qt::CaseInsensitive));
}

TEST_P(HelpPage, LoadsNothingFromOutside)
{
    for (const char* tag : {"<script", "<iframe", "<object", "<embed", "<link", "<img", "@import"})
        EXPECT_FALSE(html.contains(QLatin1String(tag), Qt::CaseInsensitive)) << tag;
    static const QRegularExpression remote(QStringLiteral("(?:src|href)\\s*=\\s*\"(?:[a-z]+:|//)"),
                                           QRegularExpression::CaseInsensitiveOption);
    EXPECT_FALSE(html.contains(remote)) << remote.match(html).captured(0).toStdString();
    EXPECT_FALSE(html.contains(QRegularExpression(QStringLiteral("url\\s*\\("))));
}

// Contents links and links to the other pages must lead somewhere.
TEST_P(HelpPage, LinksLeadToPagesAndSectionsThatExist)
{
    static const QRegularExpression link(QStringLiteral("href=\"([^\"#]*)(?:#([^\"]*))?\""));
    for (auto it = link.globalMatch(html); it.hasNext();) {
        const auto match = it.next();
        const QString file = match.captured(1);
        const QString anchor = match.captured(2);
        QString target = html;
        if (!file.isEmpty()) {
            const QString targetPath = QFileInfo(path).dir().filePath(file);
            ASSERT_TRUE(QFile::exists(targetPath)) << match.captured(0).toStdString();
            target = QString::fromUtf8(readAll(targetPath));
        }
        if (!anchor.isEmpty())
            EXPECT_TRUE(target.contains("id=\"" + anchor + '"')) << match.captured(0).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, HelpPage, ::testing::ValuesIn(allPages()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                             QString name = info.param;
                             return name.replace('/', '_').replace('.', '_').toStdString();
                         });

} // namespace
