#include "core/Error.h"
#include "session/ConnectionsFile.h"
#include "session/Locale.h"
#include "session/ProgramSettings.h"
#include "session/QStringPrinter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <random>

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void putFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

QByteArray crlf(const QStringList& lines)
{
    QByteArray text;
    for (const QString& line : lines)
        text += line.toUtf8() + "\r\n";
    return text;
}

QByteArray defaultConnectionsText()
{
    QStringList lines;
    for (int i = 1; i <= 10; ++i)
        lines << QStringLiteral("Dreambox #%1").arg(i) << "192.168.1.24"
              << "root"
              << "tulipcat"
              << "UHC"
              << ""
              << "";
    lines << "0"
          << "";
    return crlf(lines);
}

// A settings folder, a program folder and a locale folder with two languages.
struct SettingsFixture : ::testing::Test
{
    QTemporaryDir settingsDir, programDir, localeDir, someFolder;
    Locale locale{localeDir.path()};

    void SetUp() override
    {
        putFile(localeDir.filePath("English.locale.kxpro.txt"), "english\n");
        putFile(localeDir.filePath("Italiano.locale.kxpro.txt"), "italiano\n");
    }

    QString iniPath() const { return settingsDir.filePath("brindlewick.ini"); }
    QString connectionsPath() const { return settingsDir.filePath("kxconnections.ini"); }

    ProgramSettings loaded()
    {
        ProgramSettings settings(locale, settingsDir.path(), programDir.path());
        settings.LOAD_INI();
        return settings;
    }
};

TEST(ByteScramble, ThreeBytesOfTheExample)
{
    EXPECT_EQ(ConnectionsFile::scramble("abc"), QByteArray("\x63\x65\x67"));
    EXPECT_EQ(ConnectionsFile::unscramble("ceg"), QByteArray("abc"));
}

TEST(ByteScramble, ReversesAndShiftsByPositionTimesLength)
{
    // With 256 or 512 bytes every shift is a multiple of 256: a plain reversal.
    // With 257 bytes position i is shifted by exactly i.
    for (int n : {256, 512, 257}) {
        QByteArray plain(n, '\0');
        for (int i = 0; i < n; ++i)
            plain[i] = char(i * 7 + 3);
        const QByteArray stored = ConnectionsFile::scramble(plain);
        ASSERT_EQ(stored.size(), n);
        for (int i = 0; i < n; ++i) {
            const int shift = n == 257 ? i : 0;
            ASSERT_EQ(quint8(stored[i]), quint8(plain[n - 1 - i] + shift)) << "n=" << n << " i=" << i;
        }
    }
}

TEST(ByteScramble, RoundTripsAnyLength)
{
    std::mt19937 random(20240611);
    for (int n = 0; n <= 1100; ++n) {
        QByteArray plain(n, '\0');
        for (char& c : plain)
            c = char(random());
        const QByteArray stored = ConnectionsFile::scramble(plain);
        ASSERT_EQ(ConnectionsFile::unscramble(stored), plain) << "n=" << n;
        if (n > 1)
            ASSERT_NE(stored, plain) << "n=" << n;
    }
}

TEST_F(SettingsFixture, FirstStartWithoutFilesHasTheDefaults)
{
    ProgramSettings settings = loaded();
    const ProfileTable& table = settings.profiles();
    for (int i = 0; i < ProfileTable::Count; ++i) {
        const ReceiverProfile& p = table.profile(i);
        EXPECT_EQ(p.Name, QStringLiteral("Dreambox #%1").arg(i + 1));
        EXPECT_EQ(p.Host, "192.168.1.24");
        EXPECT_EQ(p.Login, "root");
        EXPECT_EQ(p.Password, "tulipcat");
        EXPECT_EQ(p.StorageFlags, "UHC");
        EXPECT_EQ(p.NfsServer, "");
        EXPECT_EQ(p.NfsExport, "");
    }
    EXPECT_EQ(table.CurrentProfile(), 0);
    EXPECT_EQ(settings.versionText(), "");
    EXPECT_TRUE(settings.DefaultSettingsPath);
    EXPECT_EQ(settings.SettingsPath, QDir(programDir.path()).filePath("settings") + QDir::separator());
    EXPECT_TRUE(settings.recentImages().isEmpty());
    EXPECT_EQ(locale.languages(), QStringList({"English", "Italiano"}));
    EXPECT_EQ(locale.selectedIndex(), 0);
    EXPECT_FALSE(QFile::exists(iniPath()));
}

TEST_F(SettingsFixture, WritesTheConnectionsFileScrambledAndOwnerOnly)
{
    ProgramSettings settings(locale, settingsDir.path(), programDir.path());
    settings.SAVE_INI();
    const QByteArray stored = fileBytes(connectionsPath());
    const QByteArray plain = defaultConnectionsText();
    EXPECT_EQ(stored.size(), plain.size());
    EXPECT_EQ(stored.at(0), '\n');
    EXPECT_EQ(ConnectionsFile::unscramble(stored), plain);
    EXPECT_FALSE(stored.contains("tulipcat"));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_TRUE(QFileInfo(connectionsPath()).permissions() & QFileDevice::ReadOwner);
    EXPECT_FALSE(QFileInfo(connectionsPath()).permissions() & others);

    // Also when an older file readable by everyone was there before.
    ASSERT_TRUE(QFile::setPermissions(connectionsPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                             QFileDevice::ReadGroup | QFileDevice::ReadOther));
    settings.SAVE_INI();
    EXPECT_FALSE(QFileInfo(connectionsPath()).permissions() & others);
}

TEST_F(SettingsFixture, WritesBrindlewickIniLineByLineWithCrLf)
{
    ProgramSettings settings(locale, settingsDir.path(), programDir.path());
    settings.LOAD_INI();
    locale.select(1);
    settings.SettingsDir = "/srv/channels";
    settings.ImageDialogDir = "/home/u/images";
    settings.BackupDialogDir = "";
    settings.SettingsDialogDir = "/home/u";
    settings.CustomPath1 = "/media/hdd/movie";
    settings.CustomPath2 = "/var/tuxbox/config";
    settings.recentImages().add("/img/oldest.img");
    settings.recentImages().add("/img/middle.img");
    settings.recentImages().add("/img/newest.img");
    settings.SAVE_INI();
    EXPECT_EQ(fileBytes(iniPath()), QByteArray("# THIS FILE IS GENERATED AUTOMATICALLY\r\n"
                                               "# PLEASE DON'T EDIT IT!!!\r\n"
                                               "\r\n"
                                               "6.3\r\n"
                                               "1\r\n"
                                               "/srv/channels\r\n"
                                               "/home/u/images\r\n"
                                               "\r\n"
                                               "/home/u\r\n"
                                               "/media/hdd/movie\r\n"
                                               "/var/tuxbox/config\r\n"
                                               "3\r\n"
                                               "/img/oldest.img\r\n"
                                               "/img/middle.img\r\n"
                                               "/img/newest.img\r\n"
                                               "\r\n"
                                               "## EOF\r\n"));
}

TEST_F(SettingsFixture, SaveThenLoadGivesEverythingBack)
{
    QDir(someFolder.path()).mkpath("channels");
    QDir(someFolder.path()).mkpath("images");
    QDir(someFolder.path()).mkpath("backups");
    const QString channels = someFolder.filePath("channels");

    ProgramSettings first(locale, settingsDir.path(), programDir.path());
    first.LOAD_INI();
    for (int i = 0; i < ProfileTable::Count; ++i) {
        ReceiverProfile& p = first.profiles().profile(i);
        p = {QStringLiteral("Box %1 Küche").arg(i),
             QStringLiteral("10.0.0.%1").arg(i + 1),
             QStringLiteral("user%1").arg(i),
             QStringLiteral("pw;%1 \"x\"").arg(i),
             i % 2 ? "HCN" : "",
             QStringLiteral("10.0.0.200"),
             QStringLiteral("/export/%1").arg(i)};
    }
    first.profiles().setCurrentProfile(7);
    locale.select(1);
    first.SettingsDir = channels;
    first.ImageDialogDir = someFolder.filePath("images");
    first.BackupDialogDir = someFolder.filePath("backups");
    first.SettingsDialogDir = someFolder.path();
    first.CustomPath1 = "/media/usb";
    first.CustomPath2 = "";
    for (int i = 0; i < 8; ++i)
        first.recentImages().add(QStringLiteral("/images/image%1.img").arg(i));
    first.SAVE_INI();

    Locale otherLocale(localeDir.path());
    ProgramSettings second(otherLocale, settingsDir.path(), programDir.path());
    second.LOAD_INI();
    EXPECT_EQ(second.profiles(), first.profiles());
    EXPECT_EQ(second.profiles().CurrentProfile(), 7);
    EXPECT_EQ(otherLocale.selectedIndex(), 1);
    EXPECT_EQ(second.versionText(), "6.3");
    EXPECT_EQ(second.SettingsDir, channels);
    EXPECT_EQ(second.SettingsPath, channels + QDir::separator());
    EXPECT_FALSE(second.DefaultSettingsPath);
    EXPECT_EQ(second.ImageDialogDir, first.ImageDialogDir);
    EXPECT_EQ(second.BackupDialogDir, first.BackupDialogDir);
    EXPECT_EQ(second.SettingsDialogDir, first.SettingsDialogDir);
    EXPECT_EQ(second.CustomPath1, "/media/usb");
    EXPECT_EQ(second.CustomPath2, "");
    EXPECT_EQ(second.recentImages().paths(), first.recentImages().paths());
    EXPECT_EQ(second.recentImages().paths().first(), "/images/image7.img");
    EXPECT_FALSE(second.connectionsDamaged());
}

TEST_F(SettingsFixture, CutOffIniKeepsTheDefaultsForWhatIsMissing)
{
    putFile(iniPath(), crlf({"# THIS FILE IS GENERATED AUTOMATICALLY", "# PLEASE DON'T EDIT IT!!!", "", "6.3", "1",
                             someFolder.path()}));
    ProgramSettings settings = loaded();
    EXPECT_EQ(settings.versionText(), "6.3");
    EXPECT_EQ(locale.selectedIndex(), 1);
    EXPECT_EQ(settings.SettingsDir, someFolder.path());
    EXPECT_EQ(settings.ImageDialogDir, "");
    EXPECT_EQ(settings.CustomPath1, "");
    EXPECT_TRUE(settings.recentImages().isEmpty());
    EXPECT_EQ(settings.profiles(), ProfileTable());
}

TEST_F(SettingsFixture, IniOfAnotherVersionIsIgnoredButItsVersionKept)
{
    for (const char* version : {"6.2", "6.3 ", "", "# PLEASE DON'T EDIT IT!!!"}) {
        putFile(iniPath(), crlf({"# a", "# b", "", version, "1", someFolder.path(), someFolder.path(), "", "", "/c1",
                                 "/c2", "1", "/img/a.img", "", "## EOF"}));
        ProgramSettings settings = loaded();
        EXPECT_EQ(settings.versionText(), QString::fromUtf8(version));
        EXPECT_EQ(locale.selectedIndex(), 0) << version;
        EXPECT_EQ(settings.SettingsDir, "") << version;
        EXPECT_TRUE(settings.DefaultSettingsPath) << version;
        EXPECT_EQ(settings.CustomPath1, "") << version;
        EXPECT_TRUE(settings.recentImages().isEmpty()) << version;
    }
}

TEST_F(SettingsFixture, FoldersThatNoLongerExistAreDropped)
{
    const QString gone = someFolder.filePath("gone");
    const QString file = someFolder.filePath("plain-file");
    putFile(file, "x");
    putFile(iniPath(),
            crlf({"#", "#", "", "6.3", "0", gone, file, someFolder.path(), gone, "", "", "0", "", "## EOF"}));
    ProgramSettings settings = loaded();
    EXPECT_EQ(settings.SettingsDir, "");
    EXPECT_EQ(settings.ImageDialogDir, "");
    EXPECT_EQ(settings.BackupDialogDir, someFolder.path());
    EXPECT_EQ(settings.SettingsDialogDir, "");
    // The saved file chose no default folder, even though it named none that exists.
    EXPECT_FALSE(settings.DefaultSettingsPath);
    EXPECT_EQ(settings.SettingsPath, QString(QDir::separator()));
}

TEST_F(SettingsFixture, LanguageThatIsGoneFallsBackToTheFirst)
{
    for (const char* index : {"5", "-1", "two"}) {
        putFile(iniPath(), crlf({"#", "#", "", "6.3", index, "", "", "", "", "", "", "0", "", "## EOF"}));
        loaded();
        EXPECT_EQ(locale.selectedIndex(), 0) << index;
    }
}

TEST_F(SettingsFixture, RecentListIsRebuiltNewestFirstAndKeepsTheNewestEight)
{
    QStringList lines = {"#", "#", "", "6.3", "0", "", "", "", "", "", "", "11"};
    // Oldest first; one path listed twice (the second time is ignored).
    for (int i = 0; i < 10; ++i)
        lines << QStringLiteral("C:\\images\\im%1.img").arg(i);
    lines << "C:\\images\\im8.img";
    lines << ""
          << "## EOF";
    putFile(iniPath(), crlf(lines));
    ProgramSettings settings = loaded();
    QStringList expected;
    for (int i = 9; i >= 2; --i)
        expected << QStringLiteral("C:\\images\\im%1.img").arg(i);
    EXPECT_EQ(settings.recentImages().paths(), expected);
    EXPECT_EQ(settings.recentImages().fileNames().first(), "im9.img");
}

TEST_F(SettingsFixture, RecentCountBeyondTheFileReadsWhatIsThere)
{
    putFile(iniPath(), crlf({"#", "#", "", "6.3", "0", "", "", "", "", "", "", "5", "/a.img", "/b.img"}));
    EXPECT_EQ(loaded().recentImages().paths(), QStringList({"/b.img", "/a.img"}));
}

TEST_F(SettingsFixture, DamagedConnectionsFileIsReportedAndKeepsDefaultsForWhatCantBeRead)
{
    struct Case
    {
        const char* name;
        QByteArray stored;
        QString says;
        int current;
        QString profile1Login;
    };
    auto scrambled = [](const QStringList& lines) { return ConnectionsFile::scramble(crlf(lines)); };
    QStringList eleven = {"A", "1.1.1.1", "a", "pa", "U", "", "", "B", "2.2.2.2", "b", "pb"};
    QStringList full;
    for (int i = 0; i < 70; ++i)
        full << QStringLiteral("v%1").arg(i);
    const QByteArray whole = scrambled(QStringList(full) << "9"
                                                         << "");
    const Case cases[] = {
        {"cut in the second profile", scrambled(eleven), "it ends after 11 of its 71 lines, in profile 2", 0, "b"},
        {"no current number", scrambled(full), "it ends before its last line", 0, "v9"},
        {"current not a number", scrambled(QStringList(full) << "x"), "no number from 0 to 9", 0, "v9"},
        {"current out of range", scrambled(QStringList(full) << "10"), "no number from 0 to 9", 0, "v9"},
        {"current negative", scrambled(QStringList(full) << "-1"), "no number from 0 to 9", 0, "v9"},
        // Cut or copied in part: the scramble depends on the length, so all of it reads wrong.
        {"truncated file", whole.left(whole.size() - 1), "line 1 of its 71 is garbled", 0, "root"},
        {"half a file", whole.left(whole.size() / 2), "line 1 of its 71 is garbled", 0, "root"},
        {"not scrambled", crlf(full), "line 1 of its 71 is garbled", 0, "root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putFile(connectionsPath(), c.stored);
        ProgramSettings settings(locale, settingsDir.path(), programDir.path());
        try {
            settings.LOAD_INI();
            ADD_FAILURE() << "a damaged profiles file went unreported";
        } catch (const Error& e) {
            // One message: the file, what is wrong, what becomes of it.
            EXPECT_TRUE(e.message().startsWith("can't read all of " + connectionsPath() + ": ")) << e.what();
            EXPECT_TRUE(e.message().contains(c.says)) << e.what();
            EXPECT_TRUE(e.message().contains("kxconnections.ini.damaged")) << e.what();
        }
        EXPECT_TRUE(settings.connectionsDamaged());
        EXPECT_EQ(settings.profiles().CurrentProfile(), c.current);
        EXPECT_EQ(settings.profiles().profile(1).Login, c.profile1Login);
        // Fields the file lacks keep their defaults.
        EXPECT_EQ(settings.profiles().profile(9).Name, c.profile1Login == "v9" ? "v63" : "Dreambox #10");
        if (c.profile1Login != "v9")
            EXPECT_EQ(settings.profiles().profile(1).StorageFlags, "UHC");
    }

    putFile(connectionsPath(), whole);
    ProgramSettings settings = loaded();
    EXPECT_FALSE(settings.connectionsDamaged());
    EXPECT_EQ(settings.profiles().CurrentProfile(), 9);
    EXPECT_EQ(settings.profiles().profile(9).NfsExport, "v69");
}

// The profiles a damaged file still holds stay recoverable: the next save
// moves it aside first, never over an earlier damaged copy, and only once.
TEST_F(SettingsFixture, SavingKeepsADamagedProfilesFileAside)
{
    const QString damaged = connectionsPath() + ".damaged";
    const QByteArray first = ConnectionsFile::scramble(crlf({"A", "1.1.1.1"}));
    const QByteArray second = ConnectionsFile::scramble(crlf({"B", "2.2.2.2"})).left(9);
    for (const QByteArray& stored : {first, second}) {
        putFile(connectionsPath(), stored);
        ProgramSettings settings(locale, settingsDir.path(), programDir.path());
        EXPECT_THROW(settings.LOAD_INI(), Error);
        settings.profiles().profile(2).Name = "typed after the start";
        settings.SAVE_INI();
        EXPECT_FALSE(settings.connectionsDamaged());

        ProgramSettings again = loaded();
        EXPECT_FALSE(again.connectionsDamaged());
        EXPECT_EQ(again.profiles().profile(2).Name, "typed after the start");
        // A second save of a sound file keeps nothing more aside.
        again.SAVE_INI();
    }
    EXPECT_EQ(fileBytes(damaged), first);
    EXPECT_EQ(fileBytes(damaged + ".1"), second);
    EXPECT_EQ(QDir(settingsDir.path()).entryList({"kxconnections.ini*"}, QDir::Files),
              QStringList({"kxconnections.ini", "kxconnections.ini.damaged", "kxconnections.ini.damaged.1"}));
}

TEST_F(SettingsFixture, ReadErrorIsReportedAndTheOtherFileStillLoaded)
{
    QDir(settingsDir.path()).mkdir("kxconnections.ini");
    putFile(iniPath(), crlf({"#", "#", "", "6.3", "1", "", "", "", "", "/c1", "", "0", "", "## EOF"}));
    ProgramSettings settings(locale, settingsDir.path(), programDir.path());
    try {
        settings.LOAD_INI();
        ADD_FAILURE() << "a folder in place of kxconnections.ini was read";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().startsWith("can't read ")) << e.what();
        EXPECT_TRUE(e.message().contains("kxconnections.ini")) << e.what();
    }
    EXPECT_EQ(settings.CustomPath1, "/c1");
    EXPECT_EQ(settings.profiles(), ProfileTable());
}

TEST_F(SettingsFixture, WriteErrorNamesEachFileAndWritesTheOther)
{
    QDir(settingsDir.path()).mkdir("brindlewick.ini");
    ProgramSettings settings(locale, settingsDir.path(), programDir.path());
    try {
        settings.SAVE_INI();
        ADD_FAILURE() << "wrote over a folder";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().startsWith("can't write ")) << e.what();
        EXPECT_TRUE(e.message().contains("brindlewick.ini")) << e.what();
    }
    EXPECT_EQ(ConnectionsFile::unscramble(fileBytes(connectionsPath())), defaultConnectionsText());

    putFile(someFolder.filePath("not-a-folder"), "x");
    ProgramSettings nowhere(locale, someFolder.filePath("not-a-folder/settings"), programDir.path());
    EXPECT_THROW(nowhere.SAVE_INI(), Error);
}

TEST_F(SettingsFixture, SavingCreatesAMissingSettingsFolder)
{
    const QString folder = settingsDir.filePath("user/config");
    ProgramSettings settings(locale, folder, programDir.path());
    settings.SAVE_INI();
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath("brindlewick.ini")));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath("kxconnections.ini")));
}

TEST_F(SettingsFixture, ValueWithALineBreakCantShiftTheLinesAfterIt)
{
    ProgramSettings settings(locale, settingsDir.path(), programDir.path());
    settings.CustomPath1 = "/a\r\nb";
    settings.recentImages().add("/ok.img");
    settings.recentImages().add("/bad\n.img");
    settings.CustomPath2 = "/c2";
    settings.SAVE_INI();
    ProgramSettings again = loaded();
    EXPECT_EQ(again.CustomPath1, "");
    EXPECT_EQ(again.CustomPath2, "/c2");
    EXPECT_EQ(again.recentImages().paths(), QStringList({"/ok.img"}));
}

// Both files hold one byte per letter, as the Windows program wrote them; a
// letter they can't hold is never turned into something else.
TEST_F(SettingsFixture, FilesAreLatinOneAndRefuseWhatItCantHold)
{
    ProgramSettings settings(locale, settingsDir.path(), programDir.path());
    settings.profiles().profile(0).Name = QString::fromUtf8("K\u00fcche");
    settings.CustomPath1 = QString::fromUtf8("/m\u00fcsic");
    settings.CustomPath2 = QString::fromUtf8("/\u65e5\u672c");
    settings.recentImages().add(QString::fromUtf8("/caf\u00e9.img"));
    settings.recentImages().add(QString::fromUtf8("/\u20ac.img"));
    settings.SAVE_INI();
    QFile ini(settingsDir.filePath("brindlewick.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray iniBytes = ini.readAll();
    EXPECT_TRUE(iniBytes.contains("/m\xfcsic\r\n")) << iniBytes.toStdString();
    EXPECT_TRUE(iniBytes.contains("/caf\xe9.img\r\n"));
    QFile connections(settingsDir.filePath("kxconnections.ini"));
    ASSERT_TRUE(connections.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ConnectionsFile::unscramble(connections.readAll())
                    .startsWith("K\xfc"
                                "che\r\n"));

    ProgramSettings again = loaded();
    EXPECT_EQ(again.profiles().profile(0).Name, QString::fromUtf8("K\u00fcche"));
    EXPECT_EQ(again.CustomPath1, QString::fromUtf8("/m\u00fcsic"));
    EXPECT_EQ(again.CustomPath2, "") << "not written, rather than written wrong";
    EXPECT_EQ(again.recentImages().paths(), QStringList({QString::fromUtf8("/caf\u00e9.img")}));

    // A profile is not dropped quietly: the save is refused, naming it, and the file stays as it was.
    settings.profiles().profile(3).Password = QString::fromUtf8("\u20acuro");
    try {
        settings.SAVE_INI();
        ADD_FAILURE() << "saved";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains("profile 4")) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QString::fromUtf8("\u20ac"))) << e.message().toStdString();
    }
    EXPECT_EQ(loaded().profiles().profile(0).Name, QString::fromUtf8("K\u00fcche"));
}

} // namespace
