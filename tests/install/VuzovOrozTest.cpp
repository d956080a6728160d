/*
 * Tests the advanced copy list and the script built from it. The list file has a two-line header
 * and then "flag path" lines ending in CR LF. The tests check parsing and writing that list,
 * saving and loading it from disk, rejecting paths that must not be copied, and turning ticked
 * items into copy commands.
 */
#include "core/Error.h"
#include "install/AdvancedCopyList.h"
#include "install/VuzovOroz.h"
#include "session/QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(AdvancedCopyList, FileRoundTripAndForeignLines)
{
    const QByteArray text = "Brindlewick Advanced VuzovOroz init file\r\nversion=1.0\r\n"
                            "1 /var/tuxbox/plugins\r\n0 /var/keys\r\n# a note\r\n\r\n2 /x\r\n1 /var/a b\n";
    const QList<AdvancedCopyItem> items = {
        {"/var/tuxbox/plugins", true}, {"/var/keys", false}, {"/var/a b", true}};
    // Parsing skips the two header lines, then keeps "0 path" and "1 path" lines. Notes, blank
    // lines and other flags such as "2 /x" are dropped. A last line ending in LF alone still
    // counts, and a path may contain blanks.
    EXPECT_EQ(AdvancedCopyList::parse(text), items);
    // The first two lines are the header, whatever they hold.
    EXPECT_EQ(AdvancedCopyList::parse("1 /a\r\n1 /b\r\n1 /c\r\n"), (QList<AdvancedCopyItem>{{"/c", true}}));
    EXPECT_EQ(AdvancedCopyList::parse(AdvancedCopyList::serialize(items)), items);
    EXPECT_EQ(AdvancedCopyList::serialize({{"/var/keys", false}}),
              "Brindlewick Advanced VuzovOroz init file\r\nversion=1.0\r\n0 /var/keys\r\n");
    // Paths are read up to 200 characters of the line.
    const QString longPath = u'/' + QString(250, u'p');
    // The "1 " prefix uses 2 of the 200 characters, so 198 characters of the path come back.
    EXPECT_EQ(AdvancedCopyList::parse(AdvancedCopyList::serialize({{longPath, true}}))[0].path, longPath.left(198));

    QTemporaryDir dir;
    const QString path = dir.filePath(AdvancedCopyList::fileName());
    // Loading a file that does not exist gives nullopt rather than an empty list.
    EXPECT_EQ(AdvancedCopyList::load(path), std::nullopt);
    AdvancedCopyList::save(path, items);
    EXPECT_EQ(AdvancedCopyList::load(path), items);
    // Saving into a folder that does not exist throws Error.
    EXPECT_THROW(AdvancedCopyList::save(dir.filePath("missing/kxasc.ini"), items), Error);
}

TEST(AdvancedCopyList, ItemsThatCannotBeCopied)
{
    const QString image = QStringLiteral("/mnt/usb/kxpro/gamma");
    struct Case
    {
        const char* item;
        bool usable;
    } cases[] = {
        {"/var/tuxbox/plugins", true},  {"/var/tuxbox/plugins/", true}, {"/mnt/usb/kxpro/other", true},
        {"/mnt/usb/kxpro/gammaray", true},
        {"/", false},                   {"//", false},                  {"/mnt", false},
        {"/mnt/usb/", false},           {"/mnt/usb/kxpro", false},      {"/mnt/usb/kxpro/gamma", false},
        {"/mnt/./usb", false},          {"/var/../mnt", false},         {"var/x", false},
        {"/var/a\nb", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        // An empty problem text means the item can be copied. Refused items include the root, the
        // mount folders, the storage folder and the image's own folder. Paths with "." or ".."
        // parts, relative paths and newlines are refused as well. "gammaray" passes, so the match
        // is on whole path parts, not on a prefix.
        EXPECT_EQ(AdvancedCopyList::problem(QString::fromLatin1(c.item), image).isEmpty(), c.usable);
    }
    // normalized adds the missing leading slash.
    EXPECT_EQ(AdvancedCopyList::normalized("var/bin"), "/var/bin");
    EXPECT_EQ(AdvancedCopyList::normalized("/var/bin"), "/var/bin");
}

// Each ticked item becomes "cp -a /bin/SC_/to_c/<last part> <parent>/", in list order, and
// unticked items add nothing. For OE images two set-up lines come first, and the merge line always
// ends the script. Parts that hold shell characters are single-quoted. A trailing slash is dropped
// before splitting, so "/var/x;rm -rf /" splits into "x;rm -rf " under "/var/".
TEST(ScGoScript, LinesForEachItemAndImageKind)
{
    const QByteArray merge = "[ -f /bin/SC_cfgmerge ] && /bin/SC_cfgmerge\n";
    const QByteArray oe = "[ -e /etc/enigma ] || cp -R /usr/share/enigma/default /etc/enigma\n"
                          "rm -f /etc/rcS.d/SZZsmartcopy\n";
    struct Case
    {
        const char* name;
        QList<AdvancedCopyItem> items;
        bool oe;
        QByteArray script;
    } cases[] = {
        {"no items", {}, false, merge},
        {"OE image", {}, true, oe + merge},
        {"unticked items copy nothing", {{"/var/keys", false}}, true, oe + merge},
        {"items in order",
         {{"/var/tuxbox/plugins", true}, {"/var/keys", false}, {"/etc/hosts", true}},
         false,
         "cp -a /bin/SC_/to_c/plugins /var/tuxbox/\ncp -a /bin/SC_/to_c/hosts /etc/\n" + merge},
        // Restored to where it came from, not into its own parent's name.
        {"trailing slash", {{"/var/tuxbox/plugins/", true}}, false,
         "cp -a /bin/SC_/to_c/plugins /var/tuxbox/\n" + merge},
        {"names that the shell would read", {{"/var/a b/$(reboot)", true}, {"/var/x;rm -rf /", true}}, false,
         "cp -a /bin/SC_/to_c/'$(reboot)' '/var/a b/'\ncp -a /bin/SC_/to_c/'x;rm -rf ' /var/\n" + merge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VuzovOroz::scGoScript(c.items, c.oe), c.script);
    }
}

} // namespace
