/*
 * Runs the receiver's cfgmerge program, for each Build, inside a TempRoot and compares the whole
 * file tree it leaves behind. Lines whose key is listed in /bin/SC_data come from the old
 * configuration in /bin/SC_old. All other lines come from the new image's enigma config. On
 * success the carry-over files under /bin are removed. stage builds a new image with carry-over
 * files staged beside it. root.tree() gives a path-to-content map that each test compares whole,
 * with kFolder for directories.
 */
#include "receiver/TempRoot.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

const std::string kEnigma = "/var/tuxbox/config/enigma";
const std::string kConfig = kEnigma + "/config";
// The content the expected tree maps hold for a directory.
const std::string kFolder = "<folder>";

class Cfgmerge : public testing::TestWithParam<Build>
{
protected:
    // The program where the carry-over puts it; the command that runs it there.
    std::vector<std::string> install(const TempRoot& root) const
    {
        // The returned command is either passed to root.run as it is or turned into a shell line
        // with shellLine.
        return root.install(GetParam(), "cfgmerge", "/bin/SC_cfgmerge");
    }

    // A new image as installed, with what the carry-over staged in it from the running system.
    void stage(const TempRoot& root) const
    {
        root.put("/var/etc/satellites.xml", "<satellites new/>\n");
        root.put(kConfig, "i:/elitedvb/audio/volume=00000010\ns:/elitedvb/language=en_US\n");
        root.put(kEnigma + "/services", "new services\n");
        root.put(kEnigma + "/lastepg", "only in the new image\n");
        // SC_data has no line feed after its last key, and SC_old holds a language line that
        // SC_data doesn't list, so the new en_US line must win.
        root.put("/bin/SC_data", "i:/elitedvb/audio/volume\ns:/elitedvb/timezone");
        root.put("/bin/SC_old", "i:/elitedvb/audio/volume=00000030\ns:/elitedvb/timezone=Europe/Berlin\n"
                                "s:/elitedvb/language=de_DE\n");
        // Files under /bin/SC_ replace those in the new image's enigma folder, and satellites.xml
        // goes to /var/etc, as the start-up test's expected tree shows; to_c/plugins is copied by
        // SC_go's own cp line.
        root.put("/bin/SC_/services", "old services\n");
        root.put("/bin/SC_/bouquets", "old bouquets\n");
        root.put("/bin/SC_/userbouquet.abc.tv", "old user bouquet\n");
        root.put("/bin/SC_/satellites.xml", "<satellites old/>\n");
        root.put("/bin/SC_/to_c/plugins/clock.so", "plugin\n");
    }
};

// A new image that holds nothing but its enigma configuration.
std::map<std::string, std::string> imageWith(const std::string& config)
{
    // Each folder down to the config file is listed, because tree() reports folders as entries;
    // nothing under /bin is left after a successful run.
    return {{"/bin", kFolder},
            {"/var", kFolder},
            {"/var/etc", kFolder},
            {"/var/tuxbox", kFolder},
            {"/var/tuxbox/config", kFolder},
            {kEnigma, kFolder},
            {kConfig, TempRoot::shown(config)}};
}

struct Merge
{
    const char* what;
    // nullopt means the file is not put at all, which differs from an empty string that makes an
    // empty file: compare the "no key list" and "an empty key list" cases.
    std::optional<std::string> keys, fresh, old; // the key list, the new and the old configuration; none: no file
    std::string merged;
};

// A 5000-byte value and a 303-byte key check that no length limit cuts a line or a key.
const std::string kLongValue(5000, 'b');
const std::string kLongKey = "s:/" + std::string(300, 'k');

// The expected merge first holds the new configuration's lines that start with no listed key, in
// their order, then the old configuration's lines that start with a listed key, in theirs.
// Matching is by prefix, so "s:/sel" also takes "s:/selx" and an empty key takes every line. Every
// output line ends in a line feed, so "i:/b=2" without one comes out as "i:/b=2\n".
const Merge merges[] = {
    {"listed keys come from the old configuration, everything else from the new one",
     "i:/elitedvb/rfmod\ns:/elitedvb/language\nu:/elitedvb/video/pin8\ni:/elitedvb/network/nfs\n"
     "i:/elitedvb/DVB/config/lnbs/\nd:/elitedvb/DVB/config/lnbs/\ni:/elitedvb/system/bootCount",
     "i:/elitedvb/rfmod=00000024\n"
     "i:/elitedvb/video/pin8=00000001\n"
     "u:/elitedvb/video/pin8=00000000\n"
     "s:/elitedvb/language=en_US\n"
     "i:/ezap/osd/simpleMainMenu=00000001\n"
     "i:/elitedvb/DVB/config/lnbs/0/lofH=009a7ec8\n"
     "i:/elitedvb/DVB/config/lnbsExtra=00000001\n"
     "I:/elitedvb/rfmod=00000001\n",
     "i:/elitedvb/rfmod=00000026\n"
     "u:/elitedvb/video/pin8=00000002\n"
     "i:/elitedvb/video/pin8=00000003\n"
     "s:/elitedvb/language=de_DE\n"
     "i:/elitedvb/DVB/config/lnbs/0/lofH=00989680\n"
     "d:/elitedvb/DVB/config/lnbs/0/increment=0.500000\n"
     "i:/elitedvb/network/nfsserver=00000001\n"
     "i:/elitedvb/system/bootCount=00000007\n"
     "s:/ezap/unlisted=x\n",
     // The type letter is part of the key, "lnbs/" takes the subtree only, "nfs" any longer name, case counts.
     "i:/elitedvb/video/pin8=00000001\n"
     "i:/ezap/osd/simpleMainMenu=00000001\n"
     "i:/elitedvb/DVB/config/lnbsExtra=00000001\n"
     "I:/elitedvb/rfmod=00000001\n"
     "i:/elitedvb/rfmod=00000026\n"
     "u:/elitedvb/video/pin8=00000002\n"
     "s:/elitedvb/language=de_DE\n"
     "i:/elitedvb/DVB/config/lnbs/0/lofH=00989680\n"
     "d:/elitedvb/DVB/config/lnbs/0/increment=0.500000\n"
     "i:/elitedvb/network/nfsserver=00000001\n"
     "i:/elitedvb/system/bootCount=00000007\n"},
    {"lines and keys of any length stay whole", "s:/long\n" + kLongKey,
     "s:/keep=" + std::string(3000, 'a') + "\ns:/long=new\n",
     "s:/long=" + kLongValue + "\n" + kLongKey + "=v\n" + std::string(1000, 'c') + "\n",
     "s:/keep=" + std::string(3000, 'a') + "\ns:/long=" + kLongValue + "\n" + kLongKey + "=v\n"},
    {"only a line feed ends a line", "s:/sel",
     "s:/extras/note=a\tb\x01"
     "c\ns:/sel=new\n",
     "s:/sel=x\ty\tz\ns:/selx\t=w\n",
     "s:/extras/note=a\tb\x01"
     "c\ns:/sel=x\ty\tz\ns:/selx\t=w\n"},
    {"carriage returns are kept", "i:/sel", "i:/keep=1\r\ni:/sel=0\r\n", "i:/sel=2\r\n", "i:/keep=1\r\ni:/sel=2\r\n"},
    {"a key found twice in the old configuration comes twice, in its order", "u:/elitedvb/network/ip",
     "u:/elitedvb/network/ip=0a000001\n", "u:/elitedvb/network/ip=c0a80001\ni:/x=1\nu:/elitedvb/network/ip=c0a80064\n",
     "u:/elitedvb/network/ip=c0a80001\nu:/elitedvb/network/ip=c0a80064\n"},
    {"no key list: the new configuration as it is", std::nullopt, "i:/a=1\n\ni:/b=2", "i:/a=3\n", "i:/a=1\n\ni:/b=2\n"},
    {"an empty key list", "", "i:/a=1\n", "i:/a=3\n", "i:/a=1\n"},
    {"an empty line in the key list selects every line", "i:/b\n\ni:/c", "i:/a=1\ni:/b=2\n", "i:/a=3\ni:/d=4\n",
     "i:/a=3\ni:/d=4\n"},
    {"a line feed after the last key adds no empty key", "i:/b\n", "i:/a=1\ni:/b=2\n", "i:/a=3\ni:/b=4\n",
     "i:/a=1\ni:/b=4\n"},
    {"no old configuration: the new one without the listed keys", "i:/b", "i:/a=1\ni:/b=2\n", std::nullopt, "i:/a=1\n"},
    {"no new configuration: the listed old keys alone", "i:/b", std::nullopt, "i:/a=3\ni:/b=4\n", "i:/b=4\n"},
};

TEST_P(Cfgmerge, MergesAndLeavesOnlyTheConfiguration)
{
    // Each case gets a fresh TempRoot, so no file from an earlier case can change the merge.
    for (const auto& m : merges) {
        TempRoot root;
        // Only the folders are made here; each of the three inputs is put only when the case has
        // it.
        root.mkdir(kEnigma);
        root.mkdir("/var/etc");
        if (m.keys)
            root.put("/bin/SC_data", *m.keys);
        if (m.fresh)
            root.put(kConfig, *m.fresh);
        if (m.old)
            root.put("/bin/SC_old", *m.old);
        auto r = root.run(install(root));
        // Exit status 0 and nothing on stdout even when the key list, the old or the new
        // configuration is missing.
        EXPECT_EQ(r.status, 0) << m.what << "\n" << r.err;
        EXPECT_EQ(r.out, "") << m.what;
        EXPECT_EQ(root.get(kConfig), m.merged) << m.what;
        // The tree holds nothing but the merged config and its folders, so SC_cfgmerge, SC_data
        // and SC_old must all be gone.
        EXPECT_EQ(root.tree(), imageWith(m.merged)) << m.what;
    }
}

// As the image's start-up script runs it, at the first start and at every later one.
TEST_P(Cfgmerge, FirstStartRestoresTheOldFilesAndLeavesNothingToRunAgain)
{
    TempRoot root;
    stage(root);
    // SC_go runs cfgmerge only while /bin/SC_cfgmerge exists. A successful run removes it, and
    // SC_go too, so the hook does nothing at the second start.
    root.put("/bin/SC_go",
             "cp -a /bin/SC_/to_c/plugins /var/tuxbox/\n[ -f /bin/SC_cfgmerge ] && " + shellLine(install(root)) + "\n");
    // Mode 0755 lets the hook run SC_go directly rather than through sh.
    std::filesystem::permissions(root.host("/bin/SC_go"), std::filesystem::perms(0755));
    const std::vector<std::string> startHook = {"/bin/sh", "-c", "[ -f /bin/SC_go ] && /bin/SC_go"};

    auto r = root.run(startHook);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::map<std::string, std::string> image = {
        {"/bin", kFolder},
        {"/var", kFolder},
        {"/var/etc", kFolder},
        {"/var/etc/satellites.xml", "<satellites old/>\n"},
        {"/var/tuxbox", kFolder},
        {"/var/tuxbox/config", kFolder},
        {kEnigma, kFolder},
        {kConfig,
         "s:/elitedvb/language=en_US\ni:/elitedvb/audio/volume=00000030\ns:/elitedvb/timezone=Europe/Berlin\n"},
        {kEnigma + "/services", "old services\n"},
        {kEnigma + "/bouquets", "old bouquets\n"},
        {kEnigma + "/userbouquet.abc.tv", "old user bouquet\n"},
        {kEnigma + "/lastepg", "only in the new image\n"},
        {"/var/tuxbox/plugins", kFolder},
        {"/var/tuxbox/plugins/clock.so", "plugin\n"},
    };
    // The new en_US language line stays, since SC_data lists only the volume and timezone keys,
    // and the old volume and timezone follow it. services and bouquets come from SC_, and lastepg,
    // which SC_ lacks, keeps the new image's copy.
    EXPECT_EQ(root.tree(), image);

    // The second run's status is not checked, only that the tree is unchanged.
    root.run(startHook);
    EXPECT_EQ(root.tree(), image) << "the second start changed the image";
}

// Without the merged configuration on the disk nothing is changed, and the
// carry-over files stay for the next start.
TEST_P(Cfgmerge, MergedConfigurationNotStoredLeavesTheImageAsItWas)
{
    struct Case
    {
        const char* what;
        // The path run treats as full; empty when no folder is.
        std::string fullDisk;
        // A folder named /bin/SC_out keeps the program from making its output file there.
        bool outIsAFolder;
    } cases[] = {
        {"/bin/SC_out can't be made", "", true},
        {"/bin is full", "/bin", false},
        {"the configuration's folder is full", kEnigma, false},
    };
    for (const auto& c : cases) {
        TempRoot root;
        stage(root);
        const auto command = install(root);
        if (c.outIsAFolder)
            root.mkdir("/bin/SC_out");
        const auto before = root.tree();
        auto r = root.run(command, c.fullDisk);
        // Status 255 marks a merge result that couldn't be stored, unlike the 1 for a failed
        // replacement in the next test.
        EXPECT_EQ(r.status, 255) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        auto after = root.tree();
        after.erase("/bin/SC_new"); // the snapshot of the new configuration, made before the merge
        // The carry-over files and the configuration are as before, so the next start can run the
        // merge again.
        EXPECT_EQ(after, before) << c.what;
    }
}

TEST_P(Cfgmerge, ConfigurationThatCantBeReplacedKeepsTheCarryOverFiles)
{
    TempRoot root;
    stage(root);
    // A folder holding a file in the config file's place makes the replacement step fail after the
    // merge is stored.
    std::filesystem::remove(root.host(kConfig));
    root.put(kConfig + "/held", "a folder in the configuration's place\n");
    auto r = root.run(install(root));
    EXPECT_EQ(r.status, 1) << r.err;
    const auto after = root.tree();
    for (const char* kept : {"/bin/SC_cfgmerge", "/bin/SC_data", "/bin/SC_old", "/bin/SC_/bouquets"})
        EXPECT_TRUE(after.count(kept)) << kept;
    // The folder and its file are left as they were, and no .config.next is left beside them.
    EXPECT_EQ(after.at(kConfig + "/held"), "a folder in the configuration's place\n");
    EXPECT_FALSE(after.count(kEnigma + "/.config.next"));
}

// There is no configuration to replace then, as before: the rest of the run goes on.
TEST_P(Cfgmerge, ImageWithoutAConfigurationFolderLosesOnlyTheCarryOverFiles)
{
    TempRoot root;
    stage(root);
    // Removing /var/tuxbox takes the enigma folder and its config with it.
    std::filesystem::remove_all(root.host("/var/tuxbox"));
    auto r = root.run(install(root));
    EXPECT_EQ(r.status, 0) << r.err;
    // satellites.xml is still restored, and every carry-over file under /bin is removed.
    EXPECT_EQ(root.tree(), (std::map<std::string, std::string>{{"/bin", kFolder},
                                                               {"/var", kFolder},
                                                               {"/var/etc", kFolder},
                                                               {"/var/etc/satellites.xml", "<satellites old/>\n"}}));
}

// Every test runs once for the PPC build and once for the host build, each named by buildName.
INSTANTIATE_TEST_SUITE_P(Builds, Cfgmerge, testing::Values(Build::Ppc, Build::Host),
                         [](const auto& info) { return std::string(buildName(info.param)); });

} // namespace
