#include "pages/ProfilePageModel.h"
#include "session/ProfileTable.h"
#include "session/QStringPrinter.h"
#include "session/RecentImages.h"

#include <gtest/gtest.h>

namespace {

// Counts the emissions of one signal of the model.
template <typename Signal> struct Emissions
{
    int count = 0;
    std::vector<int> arguments;

    Emissions(ProfilePageModel* model, Signal signal)
    {
        QObject::connect(model, signal, model, [this](auto... value) {
            ++count;
            (arguments.push_back(value), ...);
        });
    }
};

TEST(UpdateDBdevices, KeepsTheOrderLettersWereTurnedOnIn)
{
    struct Step
    {
        char letter;
        bool on;
    };
    struct Case
    {
        const char* start;
        std::vector<Step> steps;
        const char* flags;
    };
    const Case cases[] = {
        {"UHC", {{'C', false}}, "UH"},
        {"UHC", {{'C', false}, {'C', true}}, "UHC"},
        {"UHC", {{'U', false}}, "HC"},
        {"UHC", {{'U', false}, {'U', true}}, "HCU"},
        {"UHC", {{'N', true}}, "UHCN"},
        {"UHC", {{'U', true}, {'H', true}}, "UHC"},
        {"UNHNCN", {{'N', false}}, "UHC"},
        {"UHC", {{'N', false}}, "UHC"},
        {"", {{'H', true}, {'N', true}, {'H', false}}, "N"},
    };
    for (const Case& c : cases) {
        ProfileTable table;
        table.setCurrentProfile(4);
        table.current().StorageFlags = c.start;
        for (const Step& s : c.steps)
            table.UpdateDBdevices(QLatin1Char(s.letter), s.on);
        EXPECT_EQ(table.current().StorageFlags, c.flags) << c.start;
        EXPECT_EQ(table.profile(0).StorageFlags, "UHC") << "only the current profile changes";
    }
}

TEST(ProfileTable, RefusesNumbersOutsideTheTen)
{
    ProfileTable table;
    ASSERT_TRUE(table.setCurrentProfile(9));
    for (int bad : {-1, 10, 100})
        EXPECT_FALSE(table.setCurrentProfile(bad)) << bad;
    EXPECT_EQ(table.CurrentProfile(), 9);
}

TEST(RecentImages, NewestFirstAtMostEightAndNoDuplicates)
{
    RecentImages list;
    for (int i = 0; i < 8; ++i)
        list.add(QStringLiteral("/img/%1.img").arg(i));
    list.add("/img/3.img");
    EXPECT_EQ(list.paths().first(), "/img/7.img");
    EXPECT_EQ(list.paths().at(4), "/img/3.img") << "a listed path keeps its place";
    list.add("/img/new.img");
    EXPECT_EQ(list.size(), 8);
    EXPECT_EQ(list.paths().first(), "/img/new.img");
    EXPECT_FALSE(list.paths().contains("/img/0.img"));
    EXPECT_EQ(list.paths().last(), "/img/1.img");
    list.removeAt(0);
    list.removeAt(-1);
    list.removeAt(99);
    EXPECT_EQ(list.size(), 7);
    EXPECT_EQ(list.paths().first(), "/img/7.img");
}

TEST(RecentImages, ShowsTheFileNamePart)
{
    RecentImages list;
    list.add("/home/u/dm7020/gemini.img");
    list.add("C:\\Images\\DM500\\pli.img");
    list.add("bare.img");
    EXPECT_EQ(list.fileNames(), QStringList({"bare.img", "pli.img", "gemini.img"}));
}

// A table with distinct profiles and a model showing it.
struct PageModelFixture : ::testing::Test
{
    ProfileTable table;
    std::unique_ptr<ProfilePageModel> model;

    void SetUp() override
    {
        for (int i = 0; i < ProfileTable::Count; ++i) {
            ReceiverProfile& p = table.profile(i);
            p.Name = QStringLiteral("Box %1").arg(i);
            p.Host = QStringLiteral("10.0.0.%1").arg(i);
            p.Login = QStringLiteral("user%1").arg(i);
            p.Password = QStringLiteral("secret%1").arg(i);
            p.NfsServer = QStringLiteral("10.0.0.100");
            p.NfsExport = QStringLiteral("/export/%1").arg(i);
        }
        table.profile(3).StorageFlags = "HN";
        model = std::make_unique<ProfilePageModel>(table);
    }
};

TEST_F(PageModelFixture, ShowsTheCurrentProfileEverywhere)
{
    EXPECT_EQ(model->DBcomboboxItems().size(), 10);
    EXPECT_EQ(model->DBcomboboxItems().at(9), "Box 9");
    EXPECT_EQ(model->DBcomboboxIndex(), 0);
    EXPECT_EQ(model->LBconnparams(), "10.0.0.0 - user0:[hidden]");
    EXPECT_EQ(model->LBdbFlash(), model->LBconnparams());

    model->fillDBcombobox3();
    model->DBcombobox3Change(3);
    EXPECT_EQ(table.CurrentProfile(), 3);
    EXPECT_EQ(model->DBcomboboxIndex(), 3);
    EXPECT_EQ(model->DBcombobox3Index(), 3);
    EXPECT_EQ(model->LBEname(), "Box 3");
    EXPECT_EQ(model->LBEip(), "10.0.0.3");
    EXPECT_EQ(model->LBElogin(), "user3");
    EXPECT_EQ(model->LBEpasswd(), "secret3");
    EXPECT_EQ(model->TEdit_nfsIP(), "10.0.0.100");
    EXPECT_EQ(model->TEdit_nfsExport(), "/export/3");
    EXPECT_FALSE(model->CBusb());
    EXPECT_TRUE(model->CBhdd());
    EXPECT_FALSE(model->CBcf());
    EXPECT_TRUE(model->CB_enableNFS());
    EXPECT_EQ(model->LBconnparams(), "10.0.0.3 - user3:[hidden]");
    EXPECT_FALSE(model->LBconnparams().contains("secret"));

    // A selector no page has filled yet selects nothing.
    EXPECT_EQ(model->DBcombobox2Index(), -1);
    model->DBcomboboxChange(-1);
    EXPECT_EQ(table.CurrentProfile(), 3);
}

TEST_F(PageModelFixture, DefaultProfileCaptionRunsTogether)
{
    ProfileTable defaults;
    ProfilePageModel page(defaults);
    EXPECT_EQ(page.LBconnparams(), "192.168.1.24 - root:[hidden]");
    EXPECT_EQ(page.DBcomboboxItems().first(), "Dreambox #1");
}

TEST_F(PageModelFixture, RenameShowsAtOnceInTheConfigureSelectorOnlyAndInTheOthersWhenTheirPageOpens)
{
    model->fillDBcombobox2();
    model->fillDBcombobox3();
    model->DBcomboboxChange(2);
    model->LBEnameChange("Living room");
    EXPECT_EQ(table.profile(2).Name, "Living room");
    EXPECT_EQ(model->DBcomboboxItems().at(2), "Living room");
    EXPECT_EQ(model->DBcombobox3Items().at(2), "Box 2");
    EXPECT_EQ(model->DBcombobox2Items().at(2), "Box 2");
    model->fillDBcombobox3();
    EXPECT_EQ(model->DBcombobox3Items().at(2), "Living room");
    EXPECT_EQ(model->DBcombobox3Index(), 2);
    model->fillDBcombobox2();
    EXPECT_EQ(model->DBcombobox2Items().at(2), "Living room");
    EXPECT_EQ(model->DBcomboboxIndex(), 2);
}

TEST_F(PageModelFixture, EditsGoToTheCurrentProfile)
{
    model->DBcomboboxChange(5);
    Emissions caption(model.get(), &ProfilePageModel::captionChanged);
    model->LBEipChange("dm7020.lan");
    model->LBEloginChange("admin");
    model->LBEpasswdChange("new secret");
    EXPECT_EQ(table.profile(5).Host, "dm7020.lan");
    EXPECT_EQ(table.profile(5).Login, "admin");
    EXPECT_EQ(table.profile(5).Password, "new secret");
    EXPECT_EQ(model->LBconnparams(), "dm7020.lan - admin:[hidden]");
    EXPECT_EQ(caption.count, 2) << "the password edit leaves the caption as it was";

    Emissions editors(model.get(), &ProfilePageModel::editorsChanged);
    model->TEdit_nfsIPChange("192.168.0.2");
    model->TEdit_nfsExportChange("/srv/nfs");
    EXPECT_EQ(table.profile(5).NfsServer, "192.168.0.2");
    EXPECT_EQ(table.profile(5).NfsExport, "/srv/nfs");
    EXPECT_EQ(editors.count, 2);
    EXPECT_EQ(table.profile(4),
              ReceiverProfile({"Box 4", "10.0.0.4", "user4", "secret4", "UHC", "10.0.0.100", "/export/4"}));
}

TEST_F(PageModelFixture, StorageBoxesUpdateTheFlags)
{
    model->CB_enableNFSClick(true);
    EXPECT_EQ(table.current().StorageFlags, "UHCN");
    EXPECT_TRUE(model->CB_enableNFS());
    model->CBusbClick(false);
    model->CBusbClick(true);
    EXPECT_EQ(table.current().StorageFlags, "HCNU");
    model->CB_enableNFSClick(false);
    model->CBhddClick(false);
    model->CBcfClick(false);
    EXPECT_EQ(table.current().StorageFlags, "U");
    EXPECT_FALSE(model->CBcf());
    model->DBcomboboxChange(1);
    model->DBcomboboxChange(0);
    EXPECT_TRUE(model->CBusb());
    EXPECT_FALSE(model->CBhdd());
}

TEST_F(PageModelFixture, ValuesWrittenBackByTheWidgetsSettleAtOnce)
{
    model->DBcomboboxChange(1);
    Emissions selectors(model.get(), &ProfilePageModel::selectorsChanged);
    Emissions editors(model.get(), &ProfilePageModel::editorsChanged);
    Emissions storage(model.get(), &ProfilePageModel::storageChanged);
    Emissions caption(model.get(), &ProfilePageModel::captionChanged);
    // What a widget reports when it was only shown the model's own value.
    model->LBEnameChange(model->LBEname());
    model->LBEipChange(model->LBEip());
    model->LBEloginChange(model->LBElogin());
    model->LBEpasswdChange(model->LBEpasswd());
    model->TEdit_nfsIPChange(model->TEdit_nfsIP());
    model->CBusbClick(model->CBusb());
    model->CBhddClick(model->CBhdd());
    model->DBcomboboxChange(model->DBcomboboxIndex());
    EXPECT_EQ(selectors.count + editors.count + storage.count + caption.count, 0);
    EXPECT_EQ(table.profile(1).StorageFlags, "UHC");
}

TEST_F(PageModelFixture, MultibootChoiceAsksForThePageAgain)
{
    Emissions chosen(model.get(), &ProfilePageModel::multibootProfileChosen);
    model->fillDBcombobox2();
    model->DBcombobox2Change(7);
    model->DBcombobox3Change(6);
    model->DBcombobox2Change(12);
    ASSERT_EQ(chosen.count, 1);
    EXPECT_EQ(chosen.arguments, std::vector<int>({7}));
    EXPECT_EQ(table.CurrentProfile(), 6);
}

TEST_F(PageModelFixture, LoadedProfilesReplaceTheNames)
{
    table.profile(0).Name = "Renamed outside";
    table.setCurrentProfile(8);
    model->profilesLoaded();
    EXPECT_EQ(model->DBcomboboxItems().first(), "Renamed outside");
    EXPECT_EQ(model->DBcomboboxIndex(), 8);
    EXPECT_EQ(model->LBEname(), "Box 8");
}

} // namespace
