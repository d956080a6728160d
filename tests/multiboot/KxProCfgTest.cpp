/*
 * Checks how KxProCfg reads and writes the boot menu's configuration file. parse takes the file's
 * bytes plus the receiver address from the profile, and text writes eight lines back. The tests
 * cover several cases: missing lines come back as empty strings, carriage returns stay inside
 * values and fail the version check, and text writes Latin-1 that parses back to an equal object.
 * Values with line breaks, or with characters Latin-1 can't hold, make text throw Error.
 */
#include "core/Error.h"
#include "multiboot/KxProCfg.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

TEST(KxProCfg, ReadsTheSevenLinesAsTheBootMenuWritesThem)
{
    struct Case
    {
        const char* what;
        QByteArray file;
        // The fields the test compares, in the order of the file's first seven lines; the file's
        // eighth line is not read into any of them.
        QStringList lines; // Version .. NfsServerIp
        bool versionOk;
    } cases[] = {
        {"after a choice at the receiver", "2.0\nGemini\nGemini\nyes\nno\nexport/dm\n192.168.1.2\n192.168.1.24\n",
         {"2.0", "Gemini", "Gemini", "yes", "no", "export/dm", "192.168.1.2"}, true},
        {"only the version line", "2.0\n", {"2.0", "", "", "", "", "", ""}, true},
        {"no line end at all", "2.0", {"2.0", "", "", "", "", "", ""}, true},
        // The boot menu reads "2.0" and a carriage return: not its version.
        {"carriage returns", "2.0\r\nFlashImage\r\ndummy\r\nyes\r\nyes\r\nno\r\nno\r\n10.0.0.5\r\n",
         {"2.0\r", "FlashImage\r", "dummy\r", "yes\r", "yes\r", "no\r", "no\r"}, false},
        {"another version", "1.0\nFlashImage\n", {"1.0", "FlashImage", "", "", "", "", ""}, false},
        {"empty", "", {"", "", "", "", "", "", ""}, false},
        {"Latin-1 name", "2.0\nNuova\xe8\n", {"2.0", "Nuova\u00e8", "", "", "", "", ""}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KxProCfg cfg = KxProCfg::parse(c.file, "10.0.0.5");
        EXPECT_EQ(QStringList({cfg.Version, cfg.DefaultImage, cfg.LastImage, cfg.ShowMenu, cfg.ShowLogo,
                               cfg.NfsPath, cfg.NfsServerIp}),
                  c.lines);
        EXPECT_EQ(cfg.ReceiverIp, "10.0.0.5") << "line 8 is the profile's, not the file's";
        // versionOk holds only for a first line of exactly "2.0", so "1.0", "2.0\r" and an empty
        // file all fail it.
        EXPECT_EQ(cfg.versionOk(), c.versionOk);
    }
}

TEST(KxProCfg, WritesEightLinesEachEndingInOneLineFeed)
{
    EXPECT_EQ(KxProCfg::defaults("192.168.1.24").text(), "2.0\nFlashImage\ndummy\nyes\nyes\nno\nno\n192.168.1.24\n");

    KxProCfg cfg = KxProCfg::defaults("10.0.0.5");
    cfg.DefaultImage = QString::fromUtf8("Nuova\u00e8 2");
    cfg.NfsPath = "export/dm";
    cfg.NfsServerIp = "10.0.0.2";
    const QByteArray text = cfg.text();
    // The è comes out as the single byte 0xe8, the same Latin-1 encoding parse decoded in the
    // first test, so the round trip below can match.
    EXPECT_EQ(text, "2.0\nNuova\xe8 2\ndummy\nyes\nyes\nexport/dm\n10.0.0.2\n10.0.0.5\n");
    // Parsing the written bytes with the same address gives an object equal to cfg, field by
    // field, through KxProCfg's operator==.
    EXPECT_EQ(KxProCfg::parse(text, "10.0.0.5"), cfg);
}

// A value that would shift the file's lines, or that the receiver's
// character set can't hold, is refused rather than written.
TEST(KxProCfg, RefusesValuesThatWouldBreakItsLines)
{
    // Member pointers let one loop set a different field in each case on a fresh defaults object.
    const std::pair<QString KxProCfg::*, QString> cases[] = {
        {&KxProCfg::DefaultImage, "two\nlines"},
        {&KxProCfg::NfsPath, "export\r"},
        {&KxProCfg::NfsServerIp, "10.0.0.2\n2.0"},
        {&KxProCfg::DefaultImage, QString::fromUtf8("\u4e2d\u6587")},
    };
    for (const auto& [field, value] : cases) {
        SCOPED_TRACE(value.toStdString());
        KxProCfg cfg = KxProCfg::defaults("10.0.0.5");
        cfg.*field = value;
        // The bad value sits in the object without complaint; the throw comes only when text
        // renders it.
        EXPECT_THROW(cfg.text(), Error);
    }
}

} // namespace
