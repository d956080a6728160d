/*
 * Tests the main window's Multiboot page against a simulated receiver, first scanning prepared
 * images and then installing a dropped image file. Each test starts a SimBox and adds its storage
 * and images, prepares a program folder, opens TForm1 and types the box's address. The ModalDriver
 * is then set up before the clicks that raise dialogs: its answers reply to message boxes,
 * otherWindow fills in the chooser and name dialogs, and messages() returns the texts it has seen.
 * The checks cover the page's lists, lamps, buttons and step icons and files on the box, and each
 * test saves a screenshot.
 */
#include "UiFixture.h"

#include "support/SimBox.h"
#include "support/TestPaths.h"
#include "ui/ProgramStyle.h"
#include "ui/TForm1.h"
#include "ui/TDeviceForm.h"
#include "ui/TWAITform.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

// The Multiboot page against a simulated receiver with images on three
// devices: opening it installs the boot menu and shows each device's lamp,
// the images with their marks, and the image buttons work on the selection.
class MultibootPageTest : public QObject
{
    Q_OBJECT

private slots:
    void scanShowsTheStorageAndTheButtonsWorkOnTheSelection_data();
    void scanShowsTheStorageAndTheButtonsWorkOnTheSelection();
    void droppedImageIsInstalledThroughThePagesDialogs();
};

namespace {

// The screenshots folder under the build directory is created first, because saving a grab does
// not create missing folders; a failed save reports the full path.
void save(QWidget& window, const QString& name)
{
    QDir().mkpath(QStringLiteral(BUILD_DIR "/screenshots"));
    const QString path = QStringLiteral(BUILD_DIR "/screenshots/") + name + QStringLiteral(".png");
    QVERIFY2(window.grab().save(path), qPrintable(path));
}

// Texts are gathered in row order, so comparisons check the order of the list as well as its
// entries; an empty list gives an empty QStringList.
QStringList items(QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}


// A program folder with the shipped texts, the language chosen, and the
// named receiver programs' host builds as its payloads.
void prepareProgram(const UiFixture& f, int language, std::initializer_list<const char*> programs)
{
    // Each payload is copied under its upper-cased name, so "kxpro" becomes payloads/KXPRO.
    f.writeIni(QStringLiteral("6.3"), language);
    for (const char* program : programs)
        QVERIFY(QFile::copy(QStringLiteral(RECEIVER_HOST_DIR "/") + program,
                            f.path(QStringLiteral("payloads/") + QString(program).toUpper())));
}

// Keeps the fixture's other places but points both the locale and program folders at the shipped
// locale directory.
ProgramPlaces shippedTexts(const UiFixture& f)
{
    ProgramPlaces places = f.places();
    places.localeFolder = QStringLiteral(LOCALE_DIR);
    places.programFolder = QStringLiteral(LOCALE_DIR);
    return places;
}
} // namespace

void MultibootPageTest::scanShowsTheStorageAndTheButtonsWorkOnTheSelection_data()
{
    // The whole test runs once per row; the index also picks the language name in the screenshot
    // file name.
    QTest::addColumn<int>("language");
    QTest::newRow("English") << 0;
    QTest::newRow("Italiano") << 1;
}

void MultibootPageTest::scanShowsTheStorageAndTheButtonsWorkOnTheSelection()
{
    QFETCH(int, language);
    std::unique_ptr<SimBox> box;
    try {
        // SimBox and its run calls report failure by throwing, so they sit in a try block and any
        // exception ends the test with its message; the three images come out in this order in
        // LB_img.
        box = std::make_unique<SimBox>(
            SimBoxOptions{.model = "dm7000", .args = {"--storage", "cf=32M:disc,usb=64M:disc"}});
        for (const auto& [kind, name] : {std::pair{"cf", "gemini_4-7"}, {"usb", "alpha"}, {"usb", "beta"}})
            box->run({"image", "add", kind, name});
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    UiFixture f;
    prepareProgram(f, language, {"kxpro", "volfree"});
    TForm1 w(shippedTexts(f));
    w.show();
    QVERIFY(!w.startFailed());
    typeReceiverAddress(w, QString::fromStdString(box->addr()));
    const Locale& l = w.locale();

    // Opening the page: the menu is missing, installed after asking.
    ModalDriver driver;
    QTest::mouseClick(w.findChild<QToolButton*>(QStringLiteral("SB_Multiboot")), Qt::LeftButton);
    // The first message is strings 74 and 75 joined by a newline and the second is string 76.
    QCOMPARE(driver.messages(), QStringList({l.GetStr(74) + '\n' + l.GetStr(75), l.GetStr(76)}));
    auto* images = w.findChild<QListWidget*>(QStringLiteral("LB_img"));
    auto* flash = w.findChild<QListWidget*>(QStringLiteral("LB_inflash"));
    QCOMPARE(items(images), QStringList({"gemini_4-7", "alpha", "beta"}));
    QCOMPARE(items(flash), QStringList{"DM7000 FlashImage (2.4.20)"});
    // The box has cf and usb storage but no disk, so the CF and USB lamps must be green with
    // string 261 while HDD stays red with string 68.
    for (const char* device : {"CF", "USB"}) {
        auto* led = w.findChild<QLabel*>(QString(device) + "led");
        QVERIFY2(led->styleSheet().contains("#20d020"), device);
        QVERIFY(w.findChild<QLabel*>(QString(device) + "label")->text().contains(l.GetStr(261)));
    }
    QVERIFY(w.findChild<QLabel*>(QStringLiteral("HDDled"))->styleSheet().contains("#d01818"));
    QVERIFY(w.findChild<QLabel*>(QStringLiteral("HDDlabel"))->text().contains(l.GetStr(68)));
    // With nothing selected, all five image buttons are off.
    for (const char* b : {"SBrimuovi", "SBrinomina", "SBboot", "SB_imageSize", "SBlogo"})
        QVERIFY2(!w.findChild<QPushButton*>(b)->isEnabled(), b);

    // A stick image: its device is marked and the buttons come on.
    images->setCurrentRow(1);
    QVERIFY(w.findChild<QLabel*>(QStringLiteral("USBhaveimage"))->isVisible());
    QVERIFY(!w.findChild<QLabel*>(QStringLiteral("CFhaveimage"))->isVisible());
    for (const char* b : {"SBrimuovi", "SBrinomina", "SBboot", "SB_imageSize", "SBlogo"})
        QVERIFY2(w.findChild<QPushButton*>(b)->isEnabled(), b);

    // Default, without the restart: marked; the configuration names it.
    driver.answers = {QMessageBox::No};
    QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("SBboot")), Qt::LeftButton);
    QCOMPARE(w.multiboot().page().DefaultImageIndex, 2);
    QCOMPARE(box->sh("sed -n 2p /var/tuxbox/plugins/kxpro.cfg"), std::string("alpha\n"));

    // Renamed in the name dialog; the default follows.
    driver.otherWindow = [](QWidget* window) {
        if (qobject_cast<TWAITform*>(window)) {
            window->findChild<QLineEdit*>(QStringLiteral("ImageNameEdit"))->setText(QStringLiteral("alpha-2"));
            window->findChild<QPushButton*>(QStringLiteral("ImageNameOkButton"))->click();
        }
    };
    images->setCurrentRow(1);
    QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("SBrinomina")), Qt::LeftButton);
    QCOMPARE(items(images), QStringList({"gemini_4-7", "alpha-2", "beta"}));
    QCOMPARE(box->sh("sed -n 2p /var/tuxbox/plugins/kxpro.cfg"), std::string("alpha-2\n"));
    // The renamed image keeps its place, so the default index stays 2 and the configuration
    // follows the new name.
    QCOMPARE(w.multiboot().page().DefaultImageIndex, 2);
    save(w, QStringLiteral("multiboot-scanned-") + l.languages()[language]);

    // Deleted after asking; the flash becomes the default.
    images->setCurrentRow(2);
    driver.answers = {QMessageBox::Yes};
    QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("SBrimuovi")), Qt::LeftButton);
    QCOMPARE(items(images), QStringList({"gemini_4-7", "alpha-2"}));
    // After the deletion the default is expected back on the flash, index 0.
    QCOMPARE(w.multiboot().page().DefaultImageIndex, 0);
    // PageControl1 must be enabled again once the deletion has finished.
    QVERIFY(w.findChild<QWidget*>(QStringLiteral("PageControl1"))->isEnabled());

    // The Configure page takes the menu out again.
    driver.seen.clear();
    w.SB_configureClick();
    QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("SB_rimuoviKxPro")), Qt::LeftButton);
    QCOMPARE(driver.messages(), QStringList{l.GetStr(104)});
    // An empty listing shows that the plugins folder was emptied on the box.
    QCOMPARE(box->sh("ls /var/tuxbox/plugins"), std::string());
}

// An image file dropped on the panel: asked, the storage chosen in the
// chooser, named in the name dialog; the four steps end done and the new
// image is listed as the default.
void MultibootPageTest::droppedImageIsInstalledThroughThePagesDialogs()
{
    std::unique_ptr<SimBox> box;
    // The temporary folder holds the image that the box writes, and it is removed when the test
    // ends.
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("gamma_fw.img"));
    try {
        box = std::make_unique<SimBox>(SimBoxOptions{.model = "dm7000", .args = {"--storage", "usb=64M:disc"}});
        box->run({"image", "make-img", image.toStdString()});
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    UiFixture f;
    // The install needs the four extra receiver programs that the first test does not copy.
    prepareProgram(f, 0, {"kxpro", "volfree", "kxcp", "unc", "losetup", "cfgmerge"});
    TForm1 w(shippedTexts(f));
    w.show();
    QVERIFY(!w.startFailed());
    typeReceiverAddress(w, QString::fromStdString(box->addr()));
    const Locale& l = w.locale();
    ModalDriver driver;
    QTest::mouseClick(w.findChild<QToolButton*>(QStringLiteral("SB_Multiboot")), Qt::LeftButton);
    QCOMPARE(driver.messages(), QStringList({l.GetStr(74) + '\n' + l.GetStr(75), l.GetStr(76)}));

    // Clearing here means the wait at the end only sees messages raised by the install.
    driver.seen.clear();
    QStringList offered;
    driver.otherWindow = [&](QWidget* window) {
        if (auto* chooser = qobject_cast<TDeviceForm*>(window)) {
            // The texts of the enabled storage buttons are recorded in this order before USB,
            // SpeedButton1, is clicked; with only usb storage, just "USB" is expected.
            for (QPushButton* b : {chooser->SpeedButton4, chooser->SpeedButton1, chooser->SpeedButton2,
                                   chooser->SpeedButton3})
                if (b->isEnabled())
                    offered << b->text();
            chooser->SpeedButton1->click();
        } else if (qobject_cast<TWAITform*>(window)) {
            auto* edit = window->findChild<QLineEdit*>(QStringLiteral("ImageNameEdit"));
            // The suggested name is recorded before it is replaced: for the file gamma_fw.img the
            // dialog is expected to offer "gamma-fw.img".
            offered << edit->text();
            edit->setText(QStringLiteral("gamma"));
            window->findChild<QPushButton*>(QStringLiteral("ImageNameOkButton"))->click();
        }
    };
    auto* panel = w.findChild<QLabel*>(QStringLiteral("DragDropPanel2"));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(image)});
    // The drag-enter must be accepted, or the panel would not be a valid drop target for the drop
    // that follows.
    QDragEnterEvent enter(panel->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(panel->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &drop);
    QVERIFY(drop.isAccepted());
    // The install keeps running while this polls the event loop; it waits up to 120000 ms, two
    // minutes, for string 73 to appear.
    QTRY_VERIFY_WITH_TIMEOUT(driver.messages().contains(l.GetStr(73)), 120000);

    QCOMPARE(offered, QStringList({"USB", "gamma-fw.img"}));
    auto* images = w.findChild<QListWidget*>(QStringLiteral("LB_img"));
    QCOMPARE(items(images), QStringList{"gamma"});
    // "gamma" is the only image, at row 0, so with the flash at 0 its default index is 1.
    QCOMPARE(w.multiboot().page().DefaultImageIndex, 1);
    // Each of the four step icons must show a check mark, and the progress label and bar must read
    // 100.
    for (const char* icon : {"MB_img0", "MB_img1", "MB_img2", "MB_img3"})
        QCOMPARE(w.findChild<QLabel*>(QLatin1String(icon))->text(), QStringLiteral("\u2714"));
    QCOMPARE(w.findChild<QLabel*>(QStringLiteral("MB_LB_percento"))->text(), QStringLiteral("100 %"));
    QCOMPARE(w.findChild<QProgressBar*>(QStringLiteral("MB_PBar_percento"))->value(), 100);
    // The name typed in the dialog is written to the image's folder on the usb device.
    QCOMPARE(box->sh("cat /mnt/usb/kxpro/gamma/imagename"), std::string("gamma\n"));
    save(w, QStringLiteral("multiboot-installed-English"));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The program style is applied before any window is created, so the windows and screenshots
    // are drawn with it.
    applyProgramStyle(app);
    MultibootPageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MultibootPageTest.moc"
