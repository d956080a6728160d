/*
 * Runs the Cli in-process with its standard output and error captured into strings and its stdin
 * line scripted, then checks status codes and texts. The help and argument checks need no
 * receiver: wrong usage exits with 2. A file that is no image fails with 1 before any connection,
 * which is how the --verbose test runs without a receiver. The CliBox fixture starts a SimBox only
 * when boot is called and builds host options that take the password from the scripted stdin line.
 * The later tests run model, run, put, get, restart and a profile lookup through those options.
 */
#include "cli/Cli.h"
#include "core/DebugLog.h"
#include "session/Locale.h"
#include "session/ProgramSettings.h"
#include "support/SimBox.h"
#include "support/SimSession.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// brindlewick-cli run in-process, its output into strings.
struct CliRun
{
    int status = -1;
    QString out, err;
};

// The default line is the password the successful receiver tests rely on;
// WrongPasswordFailsWithOneLine passes another.
CliRun cli(const QStringList& args, const QString& stdinLine = "tulipcat")
{
    CliRun r;
    QTextStream out(&r.out), err(&r.err);
    Cli c(out, err);
    // The lambda refers to stdinLine, which outlives it because run returns before cli does.
    c.readStdinLine = [&] { return stdinLine; };
    r.status = c.run(args);
    // Flushed so both strings hold everything written before they are copied out.
    out.flush();
    err.flush();
    return r;
}

TEST(CliHelp, UsageAndErrors)
{
    auto r = cli({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.contains("--verbose")) << r.out.toStdString();
    for (const char* verb : {"model", "run", "get", "put", "restart"})
        EXPECT_TRUE(r.out.contains(QStringLiteral("  ") + verb)) << verb;
    r = cli({"run", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.startsWith("usage: brindlewick-cli [receiver options] run COMMAND")) << r.out.toStdString();
    struct Case
    {
        QStringList args;
        QString says;
    } errors[] = {
        {{}, "usage"},
        {{"fly"}, "unknown verb fly"},
        {{"model"}, "--profile N or --host HOST"},
        {{"--profile", "11", "model"}, "1 to 10"},
        {{"--host"}, "needs a value"},
        {{"--host", "127.0.0.1", "model"}, "no password"},
    };
    // Every case must end with status 2 and an error text containing its expected phrase.
    for (const auto& e : errors) {
        r = cli(e.args);
        EXPECT_EQ(r.status, 2) << e.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(e.says)) << r.err.toStdString();
    }
}

// The diagnostic lines go to standard error with --verbose, and nowhere without it.
TEST(CliVerbose, DebugLinesOnlyWhenAsked)
{
    QTemporaryDir dir;
    QFile notes(dir.filePath("notes.img"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("just some text\n");
    notes.close();
    // A file that is no image is refused before any connection: no receiver needed.
    const QStringList args = {"--config-dir",     dir.path(), "--host",        "127.0.0.1",
                              "--password-stdin", "flash",    notes.fileName()};
    auto debugLines = [](const QString& err) {
        QStringList lines;
        for (const QString& line : err.split('\n'))
            if (line.startsWith("debug: "))
                lines << line;
        return lines;
    };

    auto r = cli(QStringList{"--verbose"} + args);
    // Status 1 because the file is refused, with or without --verbose.
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(debugLines(r.err).isEmpty()) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("notes.img")) << r.err.toStdString();

    r = cli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(debugLines(r.err), QStringList()) << r.err.toStdString();
    // The same kxDebugLog category serves every run, so a verbose run must switch it off again or
    // later runs would print debug lines.
    EXPECT_FALSE(kxDebugLog().isDebugEnabled()) << "the category is off again after a verbose run";
}

class CliBox : public testing::Test
{
protected:
    // Held by pointer so the box starts only when a test calls boot.
    std::unique_ptr<SimBox> box;
    QStringList host;

    void boot()
    {
        box = std::make_unique<SimBox>();
        // --password-stdin comes last, so each run reads its password from the line cli scripts.
        host = {"--config-dir", config.path(), "--host", addr(), "--login", "root", "--password-stdin"};
    }
    QString addr() const { return QString::fromStdString(box->addr()); }
    QTemporaryDir config;
};

TEST_F(CliBox, ModelAndRun)
{
    boot();
    auto r = cli(host + QStringList{"model"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "model: DM500\nkernel: 2.4.20\noe: no\n");

    r = cli(host + QStringList{"run", "echo hi"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "hi\n");
    r = cli(host + QStringList{"run", "echo out; echo err >&2; exit 3"});
    // The remote exit status becomes the CLI's status, and the stderr text appears in out after
    // the stdout text, in the order written.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "out\nerr\n");
    r = cli(host + QStringList{"run", "echo a\necho b"});
    // A command with a line break is refused with status 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("line break"));
}

TEST_F(CliBox, WrongPasswordFailsWithOneLine)
{
    boot();
    auto r = cli(host + QStringList{"model"}, "nope");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(addr()));
}

TEST_F(CliBox, PutAndGet)
{
    boot();
    QTemporaryDir dir;
    QFile f(dir.filePath("up"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One byte differs at offset 12345, so a transfer that shifts or drops data fails the
    // comparison.
    QByteArray data(300000, 'x');
    data[12345] = 'y';
    f.write(data);
    f.close();
    auto r = cli(host + QStringList{"put", f.fileName(), "/tmp/up"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    r = cli(host + QStringList{"get", "/tmp/up", dir.filePath("down")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QFile down(dir.filePath("down"));
    ASSERT_TRUE(down.open(QIODevice::ReadOnly));
    EXPECT_EQ(down.readAll(), data);
    // An existing local file is never overwritten.
    r = cli(host + QStringList{"get", "/tmp/up", f.fileName()});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
}

TEST_F(CliBox, SoftRestartNeedsConfirmation)
{
    boot();
    auto r = cli(host + QStringList{"restart", "--soft"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("--yes")) << r.err.toStdString();
    // An empty web log shows that no restart request reached the box without --yes.
    EXPECT_EQ(box->webLog(), "");
    const int bootsBefore = box->boots();
    r = cli(host + QStringList{"--yes", "restart", "--soft"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_NE(box->webLog().find("admin command=reboot"), std::string::npos);
    box->waitRestarted(bootsBefore);
}

TEST_F(CliBox, ProfileFromTheSettingsFiles)
{
    boot();
    {
        // Scoped so the settings are saved and released before the CLI reads the files; the
        // profile stored at index 2 is the one --profile 3 selects.
        Locale locale(config.filePath("Locale"));
        ProgramSettings settings(locale, config.path());
        settings.profiles().profile(2) = boxProfile(box->addr(), QStringLiteral("tulipcat"), 2);
        settings.SAVE_INI();
    }
    auto r = cli({"--config-dir", config.path(), "--profile", "3", "run", "uname -r"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "2.4.20\n");
    // A host and login found among the profiles take its password.
    r = cli({"--config-dir", config.path(), "--host", addr(), "run", "echo found"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "found\n");
}

} // namespace
