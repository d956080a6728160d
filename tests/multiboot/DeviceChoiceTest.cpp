/*
 * Tests how the storage chooser is used. It is offered only the devices the scan marked present,
 * and only an answer among them is returned. When no device is present, an error is shown instead
 * of the chooser.
 */
#include "multiboot/MultibootScan.h"
#include "session/Locale.h"
#include "support/ScriptedUi.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

namespace {

// Loads the locale from the test folder. A failed load is reported but does not stop the test.
Locale english()
{
    Locale locale{QStringLiteral(LOCALE_DIR)};
    locale.InitLocale();
    EXPECT_TRUE(locale.LoadLocale());
    return locale;
}

// What the storage chooser is offered after a scan, and what comes back of
// its answer.
TEST(DeviceChoice, OffersThePresentDevicesAndReturnsOnlyOneOfThem)
{
    const Locale locale = english();
    struct Case
    {
        std::array<bool, 4> present;
        QString answer;
        QString expected;
    } cases[] = {
        {{true, true, true, true}, "/mnt/cf", "/mnt/cf"},
        {{false, true, false, false}, "/mnt/usb", "/mnt/usb"},
        {{false, false, true, true}, "/hdd", "/hdd"},
        {{false, false, false, true}, "/mnt/nfs", "/mnt/nfs"},
        // Cancelled.
        {{true, true, false, false}, "", ""},
        // A device the scan did not find is never taken.
        {{false, true, false, false}, "/hdd", ""},
        {{true, false, false, false}, "/mnt/usbx", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        MultibootPage page;
        // The present flags are copied by device index, in the same order as the array given to
        // the chooser.
        for (int d = 0; d < MultibootPage::DeviceCount; ++d)
            page.devices[d].present = c.present[d];
        ScriptedUi ui;
        ui.devices.push_back(c.answer);
        EXPECT_EQ(MultibootScan::ScegliIlDevice(ui, locale, page), c.expected);
        // The chooser is called exactly once, titled with locale text 79 and given the present
        // flags unchanged.
        ASSERT_EQ(ui.deviceChoices.size(), 1u);
        EXPECT_EQ(ui.deviceChoices[0].first, locale.GetStr(79));
        EXPECT_EQ(ui.deviceChoices[0].second, c.present);
        EXPECT_TRUE(ui.messages.empty());
    }
}

TEST(DeviceChoice, NoDeviceIsAnErrorWithoutAChooser)
{
    const Locale locale = english();
    MultibootPage page;
    ScriptedUi ui;
    ui.devices.push_back(QStringLiteral("/mnt/usb"));
    // With no device present the result is empty, the chooser is never called, and the single
    // error message is locale text 80.
    EXPECT_EQ(MultibootScan::ScegliIlDevice(ui, locale, page), QString());
    EXPECT_TRUE(ui.deviceChoices.empty());
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, locale.GetStr(80));
    EXPECT_EQ(ui.messages[0].kind, Ui::Kind::Error);
}

} // namespace
