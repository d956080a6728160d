/*
 * Drives the main window's Flash page against a simulated receiver from SimBox, or against a
 * leased SimAddress with no box when nothing may connect. Window builds a program folder holding
 * the receiver programs' host builds, opens the main window on it, types the box address and
 * switches to the Flash page; settle then polls until the page is no longer busy. Input arrives as
 * a user gives it: dropFile sends drag-enter and drop events, ModalDriver's otherWindow fills the
 * file dialogs and its answers reply to message boxes. Once and connections to
 * FlashPageModel::changed act at a chosen moment of a running operation. Afterwards the tests
 * check the messages, step icons and labels, the recent list and the flash content the box
 * reports.
 */
#include "UiFixture.h"

#include "session/ProgramSettings.h"
#include "support/SimAddress.h"
#include "support/SimBox.h"
#include "support/TestImages.h"
#include "support/TestPaths.h"
#include "ui/FlashPage.h"
#include "ui/ProgramStyle.h"
#include "ui/TForm1.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Returns the path only when every byte was written, and an empty string otherwise, which the
// tests check before using it.
QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

// qFatal ends the whole run when the widget is missing, instead of a null pointer being used later
// in the test.
template <typename T>
T* child(QWidget& w, const char* name)
{
    T* found = w.findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no %s in the window", name);
    return found;
}

// Drops what a file manager drops: one local file URL. True when the panel took it.
bool dropFile(QWidget* panel, const QString& path)
{
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = panel->rect().center();
    // Offers copy, move and link as a file manager does; the drop then uses whatever action the
    // enter event settled on.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(panel, &enter);
    // A panel that refuses the drag-enter never gets the drop, as in a real drag.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), enter.dropAction(), &mime, Qt::LeftButton, {});
    QApplication::sendEvent(panel, &drop);
    return drop.isAccepted();
}

bool samePicture(const QLabel* label, FlashPageModel::Icon icon)
{
    // Compares the pixel content of the two pictures, not the pixmaps' identity.
    return label->pixmap().toImage() == FlashPage::stepPixmap(icon).toImage();
}

// The main window of a program folder whose payloads are our programs' host
// builds, its profile pointing at boxAddress.
struct Window
{
    explicit Window(const std::string& boxAddress)
    {
        fixture.writeIni(QStringLiteral("6.3"), 0);
        // The payloads are copied under upper-case names into the fixture's payloads folder.
        for (const char* p : {"imgflash", "fpkick", "pairdump"})
            QFile::copy(QStringLiteral(RECEIVER_HOST_DIR "/") + p,
                        fixture.path(QStringLiteral("payloads/") + QString(p).toUpper()));
        w = std::make_unique<TForm1>(fixture.places());
        w->show();
        // The profile's address is typed into the window before the Flash page is opened.
        typeReceiverAddress(*w, QString::fromStdString(boxAddress));
        w->SB_FlashClick();
    }

    // Waits until the page's operation has ended.
    bool settle(int ms)
    {
        QDeadlineTimer deadline(ms);
        // Waits at least once even when nothing is busy, so queued events of the action run before
        // the check; returns false if the page is still busy when ms have passed.
        do {
            QTest::qWait(50);
        } while (w->flashPage().busy() && !deadline.hasExpired());
        return !w->flashPage().busy();
    }

    UiFixture fixture;
    std::unique_ptr<TForm1> w;
};

// Does act once, as soon as ready() holds, from whatever event loop the code
// under test runs meanwhile.
class Once : public QObject
{
public:
    Once(std::function<bool()> ready, std::function<void()> act) : m_ready(std::move(ready)), m_act(std::move(act))
    {
        // The timer fires from any event loop of this thread, including the nested loops of modal
        // dialogs, so act can run while the code under test waits.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (done || !m_ready())
                return;
            // done is set and the timer stopped before act runs, so an act that opens its own
            // event loop, such as a close question, can't fire a second time.
            done = true;
            m_timer.stop();
            m_act();
        });
        m_timer.start(5);
    }
    // Read by the tests afterwards to tell whether the moment was ever reached.
    bool done = false;

private:
    std::function<bool()> m_ready;
    std::function<void()> m_act;
    QTimer m_timer;
};

// Returns null, with the reason logged as a warning, when the simulator can't start; the callers
// check with QVERIFY(box) so no exception leaves the test function.
std::unique_ptr<SimBox> startBox()
{
    try {
        return std::make_unique<SimBox>(SimBoxOptions{.args = {"--reboot-delay", "1"}});
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
        return nullptr;
    }
}

// The backup file the save dialog is given, typed as a person would.
std::function<void(QWidget*)> saveAs(const QString& path)
{
    // Windows that aren't file dialogs are left alone, so message boxes still go to the driver's
    // answers.
    return [path](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        if (!dialog)
            return;
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(path);
        // Queued, so accept runs after this handler returns and the dialog's own loop is running.
        QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
    };
}

// The window as an action leaves it: every page control usable again, Stop not.
void expectIdle(TForm1& w)
{
    // Every control the page disables while an action runs.
    for (const char* name : {"DragDropPanel1", "SB_flashBackup", "SB_FlashOpenImage", "DBcombobox3", "ButtonPanel1"})
        QVERIFY2(child<QWidget>(w, name)->isEnabled(), name);
    QVERIFY(!child<QPushButton>(w, "SB_flashStop")->isEnabled());
    // The progress window's Stop is checked as well as the page's.
    QVERIFY(!child<QPushButton>(w.waitForm(), "SB_stop")->isEnabled());
    QVERIFY(!w.actionRunning());
}

} // namespace

// The Flash page against a simulated receiver: what the user drops, opens or
// picks from the recent list reaches the flash writing, and the page shows it.
class FlashPageTest : public QObject
{
    Q_OBJECT

private slots:
    void droppedImageIsWritten_data();
    void droppedImageIsWritten();
    void refusedFileTouchesNothing_data();
    void refusedFileTouchesNothing();
    void recentListMenu();
    void eachActionStartsAFreshStepList();
    void stopDuringTheImageUpload_data();
    void stopDuringTheImageUpload();
    void stopDuringABackup();
    void closeDuringABackup_data();
    void closeDuringABackup();
    void closeDuringAFlashWrite();
};

void FlashPageTest::droppedImageIsWritten_data()
{
    // The check box starts checked, as the comparison below shows; the false row clicks it off so
    // the receiver's user interface keeps running.
    QTest::addColumn<bool>("standBy");
    QTest::newRow("user interface stopped") << true;
    QTest::newRow("user interface running, TV message") << false;
}

void FlashPageTest::droppedImageIsWritten()
{
    QFETCH(bool, standBy);
    std::unique_ptr<SimBox> box;
    try {
        // QFAIL returns from the test function, so box is never null past this point.
        box = std::make_unique<SimBox>(SimBoxOptions{.args = {"--reboot-delay", "1"}});
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    Window win(box->addr());
    TForm1& w = *win.w;
    if (!standBy)
        child<QCheckBox>(w, "StandByCheckBox")->click();
    QCOMPARE(child<QCheckBox>(w, "StandByCheckBox")->isChecked(), standBy);

    // 196608 bytes; the seed differs by row, so each row writes an image of its own.
    const QByteArray image = cramfsImage(131072 * 3 / 2, standBy ? 11 : 12);
    const QString path = writeFile(win.fixture.path(QStringLiteral("new image.img")), image);
    QVERIFY(!path.isEmpty());

    // A picture of the page while the flash is written, taken as the page shows the write step.
    const QString during = QStringLiteral(BUILD_DIR "/screenshots/flash-page-writing.png");
    // Starts true in the running-interface row, so only the standBy row takes the picture, and the
    // final check on shot only has weight there.
    bool shot = !standBy;
    QDir().mkpath(QStringLiteral(BUILD_DIR "/screenshots"));
    // The window is the context object, so the connection ends when the window is destroyed.
    QObject::connect(&w.flashPage().model(), &FlashPageModel::changed, &w, [&] {
        if (!shot && w.flashPage().model().icon(FlashPageModel::Step::Write) == FlashPageModel::Icon::Running) {
            shot = true;
            QVERIFY(w.grab().save(during));
        }
    });

    ModalDriver driver;
    QVERIFY2(dropFile(child<QWidget>(w, "DragDropPanel1"), path), "the panel takes a file from the file manager");
    // The whole write may take up to three minutes.
    QVERIFY(win.settle(180000));
    const QStringList messages = driver.messages();
    // Exactly two messages: the question before the write and the result after it.
    QVERIFY2(messages.size() == 2, qPrintable(messages.join(QStringLiteral(" | "))));
    QCOMPARE(messages.first(), QStringLiteral("EN 26 \"new image.img\"?"));
    QVERIFY2(messages.last().startsWith(QStringLiteral("EN 40 \"new image.img\" EN 41")), qPrintable(messages.last()));
    QCOMPARE(driver.seen.back().icon, QMessageBox::Information);

    // The telnet server must listen again before the box is read.
    box->waitUp();
    // Only the image's length is compared, since the read may return more bytes than the image
    // holds.
    QCOMPARE(QByteArray::fromStdString(box->run({"mtd", "read", "0"})).left(image.size()), image);
    // A web log mentioning xmessage marks a message sent to the TV; it must be there exactly in
    // the running-interface row.
    const bool tvMessage = box->webLog().find("xmessage") != std::string::npos;
    QVERIFY2(tvMessage == !standBy, box->webLog().c_str());

    for (const char* icon : {"IM_step0", "IM_step2", "IM_step3", "IM_step4", "IM_step5", "IM_step6"})
        QVERIFY2(samePicture(child<QLabel>(w, icon), FlashPageModel::Icon::Done), icon);
    for (const char* label : {"LBL_step_0", "LBL_step_2", "LBL_step_5", "LBL_step_6"})
        QVERIFY2(!child<QLabel>(w, label)->font().bold(), label);
    auto* step0B = child<QLabel>(w, "LBL_step_0B");
    QCOMPARE(step0B->text(), QStringLiteral("EN 36 ") + QString::fromStdString(box->addr()));
    QCOMPARE(step0B->palette().color(QPalette::WindowText), QColor(Qt::darkGreen));
    auto* flash = child<QLabel>(w, "LB_flash");
    QVERIFY2(flash->isVisible(), "the blinking ends with the text shown");
    QVERIFY2(flash->text().startsWith(QStringLiteral("EN 37 ")), qPrintable(flash->text()));
    QCOMPARE(child<QProgressBar>(w, "PBar_percento")->value(), 100);
    QCOMPARE(child<QLabel>(w, "Lab_percento")->text(), QStringLiteral("100% (0)"));
    auto* step2 = child<QLabel>(w, "LBL_step_2");
    // The step's second label sits 4 pixels to the right of its first.
    QCOMPARE(child<QLabel>(w, "LBL_step_2B")->x(), step2->x() + step2->width() + 4);

    auto* recent = child<QListWidget>(w, "LB_recent");
    QVERIFY(recent->isEnabled());
    QCOMPARE(recent->count(), 1);
    QCOMPARE(recent->item(0)->text(), QStringLiteral("new image.img"));
    // The settings keep the full path, while the list shows only the file name.
    QCOMPARE(w.settings().recentImages().paths(), QStringList{path});
    QVERIFY(w.findChild<QWidget*>(QStringLiteral("PageControl1"))->isEnabled());

    QVERIFY2(shot, "the write step was shown");
    if (standBy) {
        const QString after = QStringLiteral(BUILD_DIR "/screenshots/flash-page-written.png");
        QVERIFY2(w.grab().save(after), qPrintable(after));
    }
}

void FlashPageTest::refusedFileTouchesNothing_data()
{
    QTest::addColumn<bool>("throughDialog");
    QTest::newRow("dropped") << false;
    QTest::newRow("opened") << true;
}

void FlashPageTest::refusedFileTouchesNothing()
{
    QFETCH(bool, throughDialog);
    // No box runs at the profile's address: any connection attempt would add a message.
    const SimAddress nowhere;
    Window win(nowhere.addr());
    TForm1& w = *win.w;
    QDir().mkpath(win.fixture.path(QStringLiteral("images")));
    const QString path = writeFile(win.fixture.path(QStringLiteral("images/notes.img")), "just some text\n");
    // The dialog must open in this folder; once a file is chosen, the setting follows the chosen
    // file's folder, as the check at the end shows.
    w.settings().ImageDialogDir = win.fixture.path(QStringLiteral("tmp"));

    ModalDriver driver;
    QString dialogTitle, dialogFolder;
    QStringList dialogFilters;
    driver.otherWindow = [&](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        if (!dialog)
            return;
        dialogTitle = dialog->windowTitle();
        dialogFolder = dialog->directory().absolutePath();
        dialogFilters = dialog->nameFilters();
        // Typed as a person would: a selection made in code races the folder's loading.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(path);
        // Queued, so accept runs once the dialog's own loop is running.
        QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
    };
    if (throughDialog)
        QTest::mouseClick(child<QToolButton>(w, "SB_FlashOpenImage"), Qt::LeftButton);
    else
        QVERIFY(dropFile(child<QWidget>(w, "DragDropPanel1"), path));
    // Nothing connects here, so a short wait is enough.
    QVERIFY(win.settle(20000));

    // The refusal is the only message: no connection was attempted.
    QCOMPARE(driver.messages(), QStringList{QStringLiteral("\"notes.img\" EN 27")});
    QCOMPARE(driver.seen.back().icon, QMessageBox::Critical);
    // The connection step never started.
    QVERIFY(samePicture(child<QLabel>(w, "IM_step0"), FlashPageModel::Icon::None));
    QCOMPARE(child<QLabel>(w, "LBL_step_0B")->text(), QString());
    QCOMPARE(child<QListWidget>(w, "LB_recent")->count(), 0);
    QVERIFY(!child<QListWidget>(w, "LB_recent")->isEnabled());
    if (throughDialog) {
        QCOMPARE(dialogTitle, QStringLiteral("EN 112"));
        QCOMPARE(dialogFolder, win.fixture.path(QStringLiteral("tmp")));
        QCOMPARE(dialogFilters,
                 QStringList{QStringLiteral("Dreambox Images & backups (*.img *.nfi *.kx2 *.kxz *.jbk)")});
        QCOMPARE(w.settings().ImageDialogDir, win.fixture.path(QStringLiteral("images")));
    }
}

void FlashPageTest::recentListMenu()
{
    const SimAddress nowhere;
    Window win(nowhere.addr());
    TForm1& w = *win.w;
    std::vector<QUrl> opened;
    w.setOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    // The latest entry is listed first: c.img ends up at row 0.
    w.settings().recentImages().add(QStringLiteral("/images/old/a.img"));
    w.settings().recentImages().add(QStringLiteral("/images/new/b.img"));
    w.settings().recentImages().add(QStringLiteral("/images/c.img"));
    w.flashPage().showRecentImages();
    auto* list = child<QListWidget>(w, "LB_recent");
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(0)->text(), QStringLiteral("c.img"));
    QVERIFY(list->isEnabled());
    auto* menu = list->findChild<QMenu*>(QStringLiteral("Popup_Recent"));
    QVERIFY(menu);
    // Two entries in the list's popup menu, identified here by their texts.
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions()[0]->text(), QStringLiteral("EN 258"));
    QCOMPARE(menu->actions()[1]->text(), QStringLiteral("EN 259"));

    auto rightClick = [&](const QPoint& at) {
        QTest::mousePress(list->viewport(), Qt::RightButton, {}, at);
        QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, at);
        // QTest's press and release select the entry, but don't produce a context-menu event, so
        // one is sent explicitly at the same point.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
    };
    // Below the items, nothing selected: no menu.
    rightClick(QPoint(10, list->viewport()->height() - 5));
    QVERIFY(list->selectedItems().isEmpty());
    QVERIFY(!menu->isVisible());

    // The right button on the middle entry picks it, then the menu acts on it.
    rightClick(list->visualItemRect(list->item(1)).center());
    // QTRY, since the menu may appear only after the event loop has run.
    QTRY_VERIFY(menu->isVisible());
    // The second action opens the selected entry's folder: /images/new/ for b.img.
    menu->actions()[1]->trigger();
    // Hidden by hand, since triggering an action in code doesn't close the popup.
    menu->hide();
    QCOMPARE(opened.size(), size_t(1));
    QCOMPARE(opened.front(), QUrl::fromLocalFile(QStringLiteral("/images/new/")));

    // The first action removes the selected entry, b.img, and leaves c.img then a.img.
    menu->actions()[0]->trigger();
    QCOMPARE(w.settings().recentImages().paths(),
             QStringList({QStringLiteral("/images/c.img"), QStringLiteral("/images/old/a.img")}));
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(1)->text(), QStringLiteral("a.img"));

    // Row 0 is selected each time, so two passes remove the two remaining entries.
    for (int i = 0; i < 2; ++i) {
        list->setCurrentRow(0);
        menu->actions()[0]->trigger();
    }
    QVERIFY(w.settings().recentImages().isEmpty());
    QCOMPARE(list->count(), 0);
    QVERIFY2(!list->isEnabled(), "an empty list is disabled");
}

// What an earlier action left on the page (ticks, "Connected to", the time)
// never passes for the next action's: each starts a fresh list, a backup
// with its own steps, and a write with the write's again.
void FlashPageTest::eachActionStartsAFreshStepList()
{
    const SimAddress nowhere;
    Window win(nowhere.addr());
    TForm1& w = *win.w;
    FlashPageModel& model = w.flashPage().model();
    const auto rows = {"LBL_step_0", "LBL_step_2", "LBL_step_3", "LBL_step_4", "LBL_step_5", "LBL_step_6"};
    const auto icons = {"IM_step0", "IM_step2", "IM_step3", "IM_step4", "IM_step5", "IM_step6"};
    auto texts = [&] {
        QStringList shown;
        for (const char* row : rows)
            shown << child<QLabel>(w, row)->text();
        return shown;
    };
    // Fakes what a finished write leaves on the page: every step ended, the connection text, the
    // flash text and 100%.
    auto lastWriteLeft = [&] {
        for (const FlashPageModel::Step step : FlashPageModel::Steps)
            model.end(step);
        model.setLBL_step_0B(QStringLiteral("EN 36 192.168.1.24"), false);
        model.setLB_flash(QStringLiteral("EN 37 4 EN 38 12 EN 39"));
        model.SetPercento(100, 0);
    };
    const QStringList writeSteps = {"EN 14", "EN 16", "EN 17", "EN 18", "EN 19", "EN 20"};
    // Before any action the rows show the write's steps.
    QCOMPARE(texts(), writeSteps);

    // A backup that can't connect.
    lastWriteLeft();
    ModalDriver driver;
    // The save dialog is answered, so the backup goes on to try to connect.
    driver.otherWindow = saveAs(win.fixture.path(QStringLiteral("never.kx2")));
    QTest::mouseClick(child<QPushButton>(w, "SB_flashBackup"), Qt::LeftButton);
    QVERIFY(win.settle(30000));
    // The backup's own step texts, with the last row empty and its icon hidden.
    QCOMPARE(texts(), QStringList({"EN 54", "EN 206", "EN 208", "EN 187", "EN 322", ""}));
    // Only the connection step is marked failed; every other icon is cleared.
    QVERIFY(samePicture(child<QLabel>(w, "IM_step0"), FlashPageModel::Icon::Failed));
    for (const char* icon : icons)
        if (QLatin1String(icon) != QLatin1String("IM_step0"))
            QVERIFY2(samePicture(child<QLabel>(w, icon), FlashPageModel::Icon::None), icon);
    QVERIFY(!child<QLabel>(w, "IM_step6")->isVisible());
    QCOMPARE(child<QLabel>(w, "LBL_step_0B")->text(), QString());
    QCOMPARE(child<QLabel>(w, "LB_flash")->text(), QStringLiteral("EN 176"));
    QCOMPARE(child<QProgressBar>(w, "PBar_percento")->value(), 0);
    QCOMPARE(child<QLabel>(w, "Lab_percento")->text(), QStringLiteral("0% (0)"));

    // Then a write, which can't connect either: its own steps again, and
    // the red mark is this attempt's.
    const QString image = writeFile(win.fixture.path(QStringLiteral("a.img")), cramfsImage(131072, 3));
    QVERIFY(dropFile(child<QWidget>(w, "DragDropPanel1"), image));
    QVERIFY(win.settle(30000));
    QCOMPARE(texts(), writeSteps);
    QVERIFY(child<QLabel>(w, "IM_step6")->isVisible());
    QVERIFY(samePicture(child<QLabel>(w, "IM_step0"), FlashPageModel::Icon::Failed));
    QVERIFY(samePicture(child<QLabel>(w, "IM_step2"), FlashPageModel::Icon::None));
    // The connection row shows this attempt's text, not the earlier connection text.
    QCOMPARE(child<QLabel>(w, "LBL_step_0B")->text(), QStringLiteral("EN 30"));
}

void FlashPageTest::stopDuringTheImageUpload_data()
{
    QTest::addColumn<bool>("byClosing");
    QTest::newRow("Stop") << false;
    QTest::newRow("closing the window, Yes") << true;
}

// Stopped while the image goes up, by Stop or by closing the window: the
// flash is untouched, the receiver keeps none of the files, and the user
// learns the state it is in and how to bring its picture back.
void FlashPageTest::stopDuringTheImageUpload()
{
    QFETCH(bool, byClosing);
    std::unique_ptr<SimBox> box = startBox();
    QVERIFY(box);
    // The flash as it was before the upload, to be compared at the end.
    const QByteArray flashBefore = QByteArray::fromStdString(box->run({"mtd", "read", "0"}));
    Window win(box->addr());
    TForm1& w = *win.w;
    // 1048576 bytes, so the upload lasts long enough to be stopped midway.
    const QByteArray image = cramfsImage(131072 * 8, 21);
    const QString path = writeFile(win.fixture.path(QStringLiteral("big image.img")), image);
    QVERIFY(!path.isEmpty());

    // Stop as the first bytes have gone: the page then shows how many.
    auto* stop = child<QPushButton>(w, "SB_flashStop");
    bool clicked = false, stopUsable = false, erased = false;
    QObject::connect(&w.flashPage().model(), &FlashPageModel::changed, &w, [&] {
        const FlashPageModel& model = w.flashPage().model();
        erased |= model.icon(FlashPageModel::Step::Erase) != FlashPageModel::Icon::None;
        // Acts once, when the send step runs and LBL_step_2B already shows a value.
        if (clicked || model.icon(FlashPageModel::Step::Send) != FlashPageModel::Icon::Running || model.LBL_step_2B().isEmpty())
            return;
        clicked = true;
        // At that moment Stop must be enabled and the drop panel disabled.
        stopUsable = stop->isEnabled() && !child<QWidget>(w, "DragDropPanel1")->isEnabled();
        if (byClosing)
            w.close();
        else
            QTest::mouseClick(stop, Qt::LeftButton);
    });
    ModalDriver driver;
    // Yes to the write question and, in the closing row, to the close question as well.
    driver.answers = {QMessageBox::Yes, QMessageBox::Yes};
    QVERIFY(dropFile(child<QWidget>(w, "DragDropPanel1"), path));
    QVERIFY(win.settle(60000));

    QVERIFY2(clicked, "the upload was seen");
    QVERIFY2(stopUsable, "Stop is the one control usable while the session runs");
    const QStringList messages = driver.messages();
    // The closing row has the close question between the write question and the result.
    QVERIFY2(messages.size() == (byClosing ? 3 : 2), qPrintable(messages.join(QStringLiteral(" | "))));
    if (byClosing)
        QCOMPARE(messages.at(1), TForm1::closeQuestion());
    QCOMPARE(driver.seen.back().icon, QMessageBox::Critical);
    QVERIFY2(messages.last().contains(QLatin1String("flash was not touched")), qPrintable(messages.last()));
    QVERIFY2(messages.last().contains(FlashWriting::interfaceStoppedAdvice()), qPrintable(messages.last()));
    // The erase icon never left None.
    QVERIFY2(!erased, "nothing after the upload ran");
    QVERIFY(!samePicture(child<QLabel>(w, "IM_step2"), FlashPageModel::Icon::Done));
    if (byClosing)
        QTRY_VERIFY(!w.isVisible());
    else
        expectIdle(w);
    // The box's /tmp is empty: no uploaded file was left behind.
    QCOMPARE(box->sh("ls /tmp"), std::string());
    QCOMPARE(QByteArray::fromStdString(box->run({"mtd", "read", "0"})), flashBefore);
}

void FlashPageTest::stopDuringABackup()
{
    std::unique_ptr<SimBox> box = startBox();
    QVERIFY(box);
    Window win(box->addr());
    TForm1& w = *win.w;
    const QString target = win.fixture.path(QStringLiteral("stopped.kx2"));

    // Stop in the progress window while the receiver dumps its flash.
    auto* stop = child<QPushButton>(w.waitForm(), "SB_stop");
    auto* label = child<QLabel>(w.waitForm(), "LBL1");
    bool stopUsable = false;
    // Acts when the progress window is visible and its label shows the dump's text.
    Once stopping([&] { return w.waitForm().isVisible() && label->text() == QLatin1String("EN 206"); },
                  [&] {
                      stopUsable = stop->isEnabled();
                      QTest::mouseClick(stop, Qt::LeftButton);
                  });
    ModalDriver driver;
    driver.otherWindow = saveAs(target);
    QTest::mouseClick(child<QPushButton>(w, "SB_flashBackup"), Qt::LeftButton);
    QVERIFY(win.settle(120000));

    QVERIFY2(stopping.done, "the dump was seen");
    QVERIFY(stopUsable);
    const QStringList messages = driver.messages();
    QVERIFY2(messages.size() == 1, qPrintable(messages.join(QStringLiteral(" | "))));
    QCOMPARE(driver.seen.back().icon, QMessageBox::Critical);
    QVERIFY2(messages.first().contains(QLatin1String("stopped")), qPrintable(messages.first()));
    // No partial backup file is left at the chosen path.
    QVERIFY(!QFile::exists(target));
    QVERIFY(!w.waitForm().isVisible());
    expectIdle(w);
}

void FlashPageTest::closeDuringABackup_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("no: the backup goes on") << false;
    QTest::newRow("yes: stopped, then closed") << true;
}

void FlashPageTest::closeDuringABackup()
{
    QFETCH(bool, stop);
    std::unique_ptr<SimBox> box = startBox();
    QVERIFY(box);
    Window win(box->addr());
    TForm1& w = *win.w;
    const QString target = win.fixture.path(QStringLiteral("closed.kx2"));
    // This file exists only once the window has saved its settings, which happens as it closes.
    const QString profiles = win.fixture.path(QStringLiteral("kxconnections.ini"));
    QVERIFY(!QFile::exists(profiles));

    auto* label = child<QLabel>(w.waitForm(), "LBL1");
    Once closing([&] { return w.waitForm().isVisible() && label->text() == QLatin1String("EN 206"); },
                 [&] { w.close(); });
    ModalDriver driver;
    driver.otherWindow = saveAs(target);
    // The answer to the close question decides whether the backup stops.
    driver.answers = {stop ? QMessageBox::Yes : QMessageBox::No};
    QTest::mouseClick(child<QPushButton>(w, "SB_flashBackup"), Qt::LeftButton);
    QVERIFY(win.settle(120000));

    QVERIFY2(closing.done, "the dump was seen");
    const QStringList messages = driver.messages();
    QVERIFY2(messages.size() == 2, qPrintable(messages.join(QStringLiteral(" | "))));
    QCOMPARE(messages.first(), TForm1::closeQuestion());
    // The first entry of kind "message" among those the driver saw is the close question.
    const auto question = std::find_if(driver.seen.begin(), driver.seen.end(),
                                       [](const ModalDriver::Seen& s) { return s.kind == QLatin1String("message"); });
    QCOMPARE(question->icon, QMessageBox::Warning);
    QCOMPARE(question->title, TForm1::applicationTitle());
    if (stop) {
        QCOMPARE(driver.seen.back().icon, QMessageBox::Critical);
        QVERIFY(!QFile::exists(target));
        QTRY_VERIFY(!w.isVisible());
        QVERIFY2(QFile::exists(profiles), "the settings were saved as the window closed");
    } else {
        // The backup went on to the end: the second message names the saved file with native
        // separators.
        QCOMPARE(messages.last(), QStringLiteral("EN 188\n") + QDir::toNativeSeparators(target));
        QVERIFY(QFile::exists(target));
        QVERIFY(w.isVisible());
        // Still open, so the settings are not yet saved.
        QVERIFY(!QFile::exists(profiles));
        expectIdle(w);
        // With nothing running it closes without a question.
        w.close();
        QVERIFY(!w.isVisible());
        QCOMPARE(driver.messages().size(), 2);
        QVERIFY(QFile::exists(profiles));
    }
}

// Closing while the flash is erased: the window asks, then stops waiting;
// the writer on the box finishes and restarts it by itself, and the user is
// told so.
void FlashPageTest::closeDuringAFlashWrite()
{
    std::unique_ptr<SimBox> box = startBox();
    QVERIFY(box);
    Window win(box->addr());
    TForm1& w = *win.w;
    // 6160384 bytes, so erasing lasts long enough for the window to close while it runs.
    const QByteArray image = cramfsImage(6291456 - 131072, 31);
    const QString path = writeFile(win.fixture.path(QStringLiteral("closing.img")), image);
    QVERIFY(!path.isEmpty());
    // The boot count before the write, which waitRestarted compares with.
    const int boots = box->boots();

    Once closing([&] { return w.flashPage().model().icon(FlashPageModel::Step::Erase) == FlashPageModel::Icon::Running; },
                 [&] { w.close(); });
    ModalDriver driver;
    // Yes to the write question and Yes to the close question.
    driver.answers = {QMessageBox::Yes, QMessageBox::Yes};
    QVERIFY(dropFile(child<QWidget>(w, "DragDropPanel1"), path));
    QVERIFY(win.settle(120000));

    QVERIFY2(closing.done, "the erase step was seen");
    const QStringList messages = driver.messages();
    QVERIFY2(messages.size() == 3, qPrintable(messages.join(QStringLiteral(" | "))));
    QCOMPARE(messages.at(1), TForm1::closeQuestion());
    QCOMPARE(driver.seen.back().icon, QMessageBox::Critical);
    // The last message tells the user that the write goes on without the program.
    QVERIFY2(messages.last().contains(QLatin1String("goes on by itself")), qPrintable(messages.last()));
    QTRY_VERIFY(!w.isVisible());

    // Waits until the box has booted again after the writer finished; only then does the flash
    // hold the whole image.
    box->waitRestarted(boots);
    QCOMPARE(QByteArray::fromStdString(box->run({"mtd", "read", "0"})).left(image.size()), image);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The program's style is applied before any window is made.
    applyProgramStyle(app);
    FlashPageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "FlashPageTest.moc"
