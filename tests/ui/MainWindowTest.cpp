/*
 * Drives the main window and its dialogs as a user would, using Qt Test clicks, key presses and
 * synthetic mouse moves. Each slot builds a UiFixture, a throwaway folder tree whose `places()`
 * the window starts from, constructs a `TForm1` and checks what it shows, saves or asks. A
 * ModalDriver intercepts modal windows while they run: `otherWindow` receives custom dialogs,
 * `answers` supplies buttons for message boxes in order, and `seen` records each box's kind,
 * title, icon and text. The helpers in the anonymous namespace compare captions with the fixture's
 * "prefix n" texts, gather input controls, pick a language, hover over a control and serve an
 * update file over local HTTP.
 */
#include "UiFixture.h"

#include "core/DebugLog.h"
#include "session/ConnectionsFile.h"
#include "session/Locale.h"
#include "session/LocaleTexts.h"
#include "session/ProfileTable.h"
#include "session/ProgramSettings.h"
#include "support/SimAddress.h"
#include "support/TestPaths.h"
#include "ui/HelpWindow.h"
#include "ui/ProgramStyle.h"
#include "ui/SiteAddresses.h"
#include "ui/TAdvancedCopy.h"
#include "ui/TDeviceForm.h"
#include "ui/TMemoWindForm.h"
#include "ui/TForm1.h"
#include "ui/TStartForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// One entry per control kind and page: enough to see a whole language applied.
const std::pair<const char*, int> someCaptions[] = {
    {"HelpLabel", 3},       {"LBL_butt1", 4},        {"LBL_butt3", 6},       {"ST_flashTitle", 11},
    {"SB_flashBackup", 174}, {"StandByCheckBox", 42}, {"LBEnameLabel", 338},  {"LBEpasswdLabel", 341},
    {"SB_checkupdate", 217}, {"SBhardReset", 102},    {"ST_MB_TITLE", 50},    {"SB_MBreset", 257},
    {"L_PcIP", 243},        {"LABEL_URL", 2},
};

// Returns the caption of a label or of any button found by that object name. For every other case,
// a missing control or another type, it returns a marker naming the control, so a failed QCOMPARE
// shows which name went wrong instead of dereferencing a null pointer.
QString captionOf(QWidget& window, const char* name)
{
    // findChild searches all descendants recursively, so controls nested in pages and panels are
    // found by name alone.
    QObject* o = window.findChild<QObject*>(QLatin1String(name));
    if (auto* label = qobject_cast<QLabel*>(o))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(o))
        return button->text();
    return QStringLiteral("(no control %1)").arg(QLatin1String(name));
}

// Each sampled control must read prefix, a space and its text number; for example, prefix "IT"
// with HelpLabel 3 expects "IT 3". Then the first tab of PageControl2 and the multi-line
// description label are checked the same way.
void expectLanguage(TForm1& w, const QString& prefix)
{
    for (const auto& [name, n] : someCaptions)
        QCOMPARE(captionOf(w, name), prefix + QLatin1Char(' ') + QString::number(n));
    auto* tabs = w.findChild<QTabWidget*>(QStringLiteral("PageControl2"));
    QCOMPARE(tabs->tabText(0), prefix + QStringLiteral(" 51"));
    QStringList description;
    // The description is 19 consecutive texts, numbers 154 through 172 inclusive, joined by
    // newlines with no trailing newline.
    for (int n = 154; n <= 172; ++n)
        description << prefix + QLatin1Char(' ') + QString::number(n);
    QCOMPARE(w.findChild<QLabel*>(QStringLiteral("DescLabel"))->text(), description.join(QLatin1Char('\n')));
}

// The controls of root that take the user's input, by their object names
// (Qt's own inner parts left out).
QList<QWidget*> namedInputs(QWidget* root)
{
    // A widget counts as an input if it is a button, combo box, line edit, item view, or accepts
    // drops. It must also carry a name not starting with "qt_" and sit in the same top-level
    // window as root, which leaves out dialogs parented to it.
    QList<QWidget*> inputs;
    for (QWidget* control : root->findChildren<QWidget*>())
        if ((qobject_cast<QAbstractButton*>(control) || qobject_cast<QComboBox*>(control) ||
             qobject_cast<QLineEdit*>(control) || qobject_cast<QAbstractItemView*>(control) ||
             control->acceptDrops()) &&
            !control->objectName().isEmpty() && !control->objectName().startsWith(QLatin1String("qt_")) &&
            control->window() == root->window())
            inputs << control;
    return inputs;
}

// Chooses item index in the start window's list as a user does, then OK.
std::function<void(QWidget*)> chooseLanguage(int index)
{
    // The returned callable is meant for ModalDriver::otherWindow. The Down presses count from the
    // list's current item, so it reaches item index only when the list opens on its first item, as
    // the tests expect.
    return [index](QWidget* window) {
        auto* list = window->findChild<QComboBox*>(QStringLiteral("LinguaComboBox"));
        for (int i = 0; i < index; ++i)
            QTest::keyClick(list, Qt::Key_Down);
        // SpeedButton1 is the start window's confirming button; clicking it closes the prompt and
        // applies the choice.
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("SpeedButton1")), Qt::LeftButton);
    };
}

// A mouse move over a spot of control's own, not over one of its children.
void hover(QWidget* control)
{
    // For scroll areas such as list views, the mouse event is aimed at the viewport, because that
    // is the widget that receives mouse input there.
    QWidget* target = control;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(control))
        target = area->viewport();
    // The search walks rows 3 px apart from (1,1), moving right along each row while the current
    // spot lies on a child. It stops at the first row whose spot is clear; if none is clear, the
    // last spot tried is used anyway.
    QPoint spot(1, 1);
    for (int y = 1; y < target->height(); y += 3) {
        for (int x = 1; x < target->width() && target->childAt(spot); x += 3)
            spot = QPoint(x, y);
        if (!target->childAt(spot))
            break;
    }
    // Both local and global positions are filled in; the global one is mapped from the target, so
    // code reading either sees the same point.
    QMouseEvent move(QEvent::MouseMove, QPointF(spot), target->mapToGlobal(QPointF(spot)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers synchronously and straight to target, so the hint line can be checked
    // right after the call returns.
    QCoreApplication::sendEvent(target, &move);
}

// Serves the update file (and nothing else) with a fixed status and body.
class UpdateServer : public QTcpServer
{
public:
    // listen() is given no port, so the system picks a free one; the test reads it back with
    // serverPort(). Each accepted socket answers on readyRead and deletes itself once
    // disconnected.
    UpdateServer(int status, QByteArray body) : m_status(status), m_body(std::move(body))
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] { answer(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    // The path of every complete request, in arrival order; updateCheck expects exactly one entry,
    // the update path.
    QStringList requests;

private:
    // Bytes build up in one buffer until the blank line ending the headers arrives; any request
    // body is ignored. The path is the second space-separated token of the request line, so "GET
    // /a HTTP/1.1" gives "/a", and a line without a space gives an empty path.
    void answer(QTcpSocket* s)
    {
        m_request += s->readAll();
        if (!m_request.contains("\r\n\r\n"))
            return;
        const QByteArray path = m_request.split(' ').value(1);
        requests << QString::fromLatin1(path);
        m_request.clear();
        const bool known = path == SiteAddresses::updatePath().toLatin1();
        // Only the update path gets the configured status and body; every other path gets a 404
        // with a fixed text.
        const int status = known ? m_status : 404;
        const QByteArray body = known ? m_body : QByteArray("no such page");
        // Content-Length is the body's byte count, and "Connection: close" plus disconnectFromHost
        // end the exchange after the reply is written, so the client's read ends there.
        s->write("HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Not Found") +
                 "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body);
        s->disconnectFromHost();
    }
    // Status for the known path, set once in the constructor.
    int m_status;
    // Body for the known path; it may be empty, as in the "empty body" row.
    QByteArray m_body;
    // Shared by all connections and cleared after each complete header, so it holds at most one
    // unfinished request at a time.
    QByteArray m_request;
};

} // namespace

// Qt Test runs these private slots in declaration order. Each slot ending in _data supplies the
// rows that the slot of the same name reads with QFETCH, running once per row.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void firstStartAsksForTheLanguage_data();
    void firstStartAsksForTheLanguage();
    void savedVersionDecidesThePrompt_data();
    void savedVersionDecidesThePrompt();
    void startFailsWithoutTemporaryFolderOrTexts_data();
    void startFailsWithoutTemporaryFolderOrTexts();
    void languageChangeRelabelsAndRearmsHelpNotice();
    void helpOpensTheLanguagesPage_data();
    void helpOpensTheLanguagesPage();
    void helpWindowShowsThePagesOfEachLanguage_data();
    void helpWindowShowsThePagesOfEachLanguage();
    void linkThatCannotOpenIsReported();
    void hintLine_data();
    void hintLine();
    void pageButtonsFormOneGroup();
    void unbuiltFeaturesAreOffWithAHint();
    void everyConfigureControlHasAHint();
    void formatLayoutIsChosenInTheProgressWindow();
    void deviceChooserOffersOnlyThePresentDevices();
    void advancedVuzovOrozListIsKeptAndCounted();
    void installProblemWindowOffersRetryOnce();
    void profileEditsReachSelectorsAndSettings();
    void updateCheck_data();
    void updateCheck();
    void siteAddressesComeFromTheirFile();
    void shippedTextsLinkTheSiteTheUpdateCheckAsks();
    void restartQuestion_data();
    void restartQuestion();
    void debugWindowShowsLinesWhileOpen();
    void scratchFolderIsTheRunsOwn();
    void damagedProfilesFileIsReportedAndKept();
    void windowsShowTheProgramsTitle();
};

// Row choice is the number of Down presses in the language list; prefix is the text prefix that
// language's captions carry.
void MainWindowTest::firstStartAsksForTheLanguage_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("English") << 0 << "EN";
    QTest::newRow("Italian") << 1 << "IT";
}

// No settings file is written here, so the program has no saved version and must ask for the
// language.
void MainWindowTest::firstStartAsksForTheLanguage()
{
    QFETCH(int, choice);
    QFETCH(QString, prefix);
    UiFixture f;
    TForm1 w(f.places());
    w.show();
    QVERIFY(!w.startFailed());
    QCOMPARE(w.windowTitle(), QStringLiteral("Brindlewick PRO - 6.3"));
    // Before the prompt, a fresh start shows page 3 of the main stack, the page that SB_TAB4 and
    // AboutPanel also open.
    QCOMPARE(w.findChild<QStackedWidget*>(QStringLiteral("PageControl1"))->currentIndex(), 3);

    ModalDriver driver;
    QStringList offered;
    QPoint promptAt;
    // The callback records the offered items and the prompt's centre before choosing, because the
    // prompt is gone once chooseLanguage clicks OK.
    driver.otherWindow = [&](QWidget* window) {
        auto* list = window->findChild<QComboBox*>(QStringLiteral("LinguaComboBox"));
        for (int i = 0; i < list->count(); ++i)
            offered << list->itemText(i);
        promptAt = window->geometry().center();
        chooseLanguage(choice)(window);
    };
    TStartForm start(w);
    start.askIfNeeded();

    QCOMPARE(driver.seen.size(), size_t(1));
    QCOMPARE(driver.seen[0].kind, QStringLiteral("TStartForm"));
    QCOMPARE(driver.seen[0].title, QStringLiteral("Brindlewick PRO - 6.3"));
    QCOMPARE(offered, QStringList({"English", "Italiano"}));
    // The prompt must be centred over the main window within 4 px of Manhattan distance, which
    // allows for rounding and frame differences.
    QVERIFY2((promptAt - w.geometry().center()).manhattanLength() <= 4,
             qPrintable(QStringLiteral("prompt centre %1,%2, window centre %3,%4").arg(promptAt.x()).arg(promptAt.y()).arg(w.geometry().center().x()).arg(w.geometry().center().y())));
    expectLanguage(w, prefix);

    w.close();
    // Closing saves the language as its list index; for example, the Italian row saves "1".
    QCOMPARE(f.savedLanguageLine(), QString::number(choice));
}

// Only an exact match of the saved version skips the question, so a trailing blank counts as a
// different version. When asked, the driver picks item 0 (EN); when not, the saved index 1 (IT) is
// loaded.
void MainWindowTest::savedVersionDecidesThePrompt_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("this version") << "6.3" << false << "IT";
    QTest::newRow("older version") << "6.2" << true << "EN";
    QTest::newRow("blank after the number") << "6.3 " << true << "EN";
}

void MainWindowTest::savedVersionDecidesThePrompt()
{
    QFETCH(QString, version);
    QFETCH(bool, asked);
    QFETCH(QString, prefix);
    UiFixture f;
    // The settings file gets the version under test and language index 1.
    f.writeIni(version, 1);
    TForm1 w(f.places());
    w.show();
    ModalDriver driver;
    driver.otherWindow = chooseLanguage(0);
    TStartForm start(w);
    start.askIfNeeded();
    QCOMPARE(driver.seen.size(), size_t(asked ? 1 : 0));
    // Without the question the saved language (Italian) is the one loaded.
    expectLanguage(w, prefix);
}

// One row removes the temporary folder by pointing tempPath at a path that does not exist; the
// other deletes the locale folder so no texts can load.
void MainWindowTest::startFailsWithoutTemporaryFolderOrTexts_data()
{
    QTest::addColumn<bool>("noTemp");
    QTest::addColumn<QString>("message");
    QTest::newRow("no temporary folder") << true << "Unable to find system temporary directory!!";
    QTest::newRow("no locale folder") << false << Locale::notFoundMessage();
}

void MainWindowTest::startFailsWithoutTemporaryFolderOrTexts()
{
    QFETCH(bool, noTemp);
    QFETCH(QString, message);
    UiFixture f;
    ProgramPlaces places = f.places();
    if (noTemp)
        places.tempPath = f.path(QStringLiteral("no-such-folder"));
    else
        QDir(places.localeFolder).removeRecursively();
    // The driver is created before the window so that the error box raised during start-up is
    // caught and recorded.
    ModalDriver driver;
    TForm1 w(places);
    w.show();
    QVERIFY(w.startFailed());
    const QStringList seen = driver.messages();
    QCOMPARE(seen.size(), 1);
    // For the temporary-folder row, only the first line must equal the fixed text; the lines after
    // it must name the missing path.
    if (noTemp) {
        // The message as it always was, then the reason.
        QCOMPARE(seen.first().section(QLatin1Char('\n'), 0, 0), message);
        QVERIFY2(seen.first().contains(places.tempPath), qPrintable(seen.first()));
    } else {
        QCOMPARE(seen.first(), message);
    }
}

// The window lives in an inner scope so that its destruction, which must remove the scratch
// folder, happens before the final check.
void MainWindowTest::scratchFolderIsTheRunsOwn()
{
    UiFixture f;
    f.writeIni(QStringLiteral("6.3"), 0);
    QString scratch;
    {
        TForm1 w(f.places());
        w.show();
        QVERIFY(!w.startFailed());
        scratch = w.context().scratchFolder();
        // The scratch folder sits directly inside the fixture's tmp folder, one level down.
        QCOMPARE(QFileInfo(scratch).absolutePath(), QFileInfo(f.path(QStringLiteral("tmp"))).absoluteFilePath());
        const QFileDevice::Permissions mode = QFileInfo(scratch).permissions();
        // The owner may read, write and enter the folder; the comparison below requires every
        // group and other permission bit to be clear.
        QVERIFY(mode.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QCOMPARE(mode & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                         QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                 QFileDevice::Permissions());
        // The session's temp folder is the subfolder kxtmp of the scratch folder, while the flash
        // container gets the scratch path with a trailing slash.
        QCOMPARE(w.session().TempFolder(), QDir(scratch).filePath(QStringLiteral("kxtmp")));
        QCOMPARE(w.flashPage().container().SystemTempPath(), scratch + QLatin1Char('/'));
    }
    QVERIFY(!QFileInfo::exists(scratch));
}

// The saved language has no help pages, so the English page is shown with a notice. The notice
// must appear once per language selection, not once per click, and come back after switching away
// and back again.
void MainWindowTest::languageChangeRelabelsAndRearmsHelpNotice()
{
    UiFixture f;
    f.writeIni(QStringLiteral("6.3"), 1); // Italian, whose help pages are missing
    TForm1 w(f.places());
    QStringList opened;
    // The connection is made before show() so every page load, including repeats of the same file,
    // is recorded.
    QObject::connect(&w.helpWindow().browser(), &QTextBrowser::sourceChanged, &w,
                     [&](const QUrl& url) { opened << url.toLocalFile(); });
    w.show();
    ModalDriver driver;
    auto* help = w.findChild<QToolButton*>(QStringLiteral("HelpButt_flash"));
    const QString english = QDir(f.path(QStringLiteral("docs/English"))).filePath(QStringLiteral("flash.htm"));
    const QString notice = QStringLiteral(
        "Sorry, help file is not available for the selected language.\nShowing English help file by default.");

    w.SB_FlashClick();
    QTest::mouseClick(help, Qt::LeftButton);
    QTest::mouseClick(help, Qt::LeftButton);
    // Two clicks give one notice and two page loads, both of the English page.
    QCOMPARE(driver.messages(), QStringList({notice}));
    QCOMPARE(opened, QStringList({english, english}));
    QCOMPARE(w.helpWindow().source().toLocalFile(), english);
    w.helpWindow().close();

    // Through the Configure page's list, as the user does: English, then Italian again.
    w.SB_configureClick();
    auto* languages = w.findChild<QComboBox*>(QStringLiteral("LinguaComboBox"));
    // Up moves from Italian (index 1) to English (index 0), and the captions must change at once,
    // without any confirmation.
    QTest::keyClick(languages, Qt::Key_Up);
    expectLanguage(w, QStringLiteral("EN"));
    QTest::keyClick(languages, Qt::Key_Down);
    expectLanguage(w, QStringLiteral("IT"));

    w.SB_FlashClick();
    QTest::mouseClick(help, Qt::LeftButton);
    QCOMPARE(driver.messages(), QStringList({notice, notice}));
    QVERIFY(w.helpWindow().isVisible());
    QCOMPARE(w.helpWindow().source().toLocalFile(), english);
}

// Each row names a page's help button, the main stack index to show, and the help file that page
// opens.
void MainWindowTest::helpOpensTheLanguagesPage_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("file");
    QTest::newRow("flash") << "HelpButt_flash" << 0 << "flash.htm";
    QTest::newRow("multiboot") << "HelpButt_multiboot" << 1 << "multiboot.htm";
    QTest::newRow("configure") << "HelpButt_config" << 2 << "config.htm";
}

// The Italian copy of the page exists here, so the Italian file must be opened even though the
// English one also exists.
void MainWindowTest::helpOpensTheLanguagesPage()
{
    QFETCH(QString, button);
    QFETCH(int, page);
    QFETCH(QString, file);
    UiFixture f;
    f.writeIni(QStringLiteral("6.3"), 1);
    // Italian pages exist here; the English one must not be taken instead.
    QDir(f.path(QStringLiteral("docs"))).mkpath(QStringLiteral("italian"));
    QFile(f.path(QStringLiteral("docs/English/")) + file).copy(f.path(QStringLiteral("docs/italian/")) + file);
    TForm1 w(f.places());
    int browsers = 0;
    // The comma expression counts the call and then returns true, reporting success; any external
    // browser launch would show up in the count.
    w.setOpener([&](const QUrl&) { return ++browsers, true; });
    w.show();
    ModalDriver driver;
    // The page is shown first so that its help button is on screen and can take the click.
    w.findChild<QStackedWidget*>(QStringLiteral("PageControl1"))->setCurrentIndex(page);
    QTest::mouseClick(w.findChild<QToolButton*>(button), Qt::LeftButton);
    QVERIFY(w.helpWindow().isVisible());
    QCOMPARE(w.helpWindow().source().toLocalFile(), f.path(QStringLiteral("docs/italian/")) + file);
    QCOMPARE(browsers, 0);
    QVERIFY(driver.seen.empty());
}

// The program's own help pages in its help window, every page in every
// language: they open, have a title and a body, and each link between
// them leads to a page that exists.
void MainWindowTest::helpWindowShowsThePagesOfEachLanguage_data()
{
    // Rows come from the shipped docs folder, one row per language subfolder and page, named
    // "language/file".
    QTest::addColumn<QString>("page");
    for (const QString& language : QDir(QStringLiteral(LOCALE_DIR "/docs")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const char* file : {"flash.htm", "multiboot.htm", "config.htm"})
            QTest::newRow(qPrintable(language + '/' + file)) << QStringLiteral(LOCALE_DIR "/docs/") + language + '/' + file;
}

void MainWindowTest::helpWindowShowsThePagesOfEachLanguage()
{
    QFETCH(QString, page);
    // A bare HelpWindow with no main window; links it does not show itself are handed to
    // openElsewhere, which records them here.
    HelpWindow help;
    QStringList elsewhere;
    help.openElsewhere = [&](const QUrl& url) { elsewhere << url.toString(); };
    help.showPage(page);
    QCOMPARE(help.source().toLocalFile(), page);
    QVERIFY(!help.pageTitle().isEmpty());
    QVERIFY(help.windowTitle() == help.pageTitle());
    const QString body = help.browser().toPlainText();
    // More than 1000 characters of plain text is taken as evidence that a real page body was
    // loaded, not an error or empty page.
    QVERIFY(body.size() > 1000);
    QVERIFY2(!body.contains(QLatin1String("Explorer")) && !body.contains(QLatin1String("Esplora")),
             "the pages speak of a file manager, not of one system's");

    // Every link the page has, as a click on it would follow it.
    QFile file(page);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The expression is static so it is compiled once for all rows; it captures only double-quoted
    // href values.
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]+)\""));
    for (const auto& m : href.globalMatch(QString::fromUtf8(file.readAll()))) {
        const QUrl link(m.captured(1));
        // The page is reloaded before each link so the link is followed from the page itself, not
        // from the previous link's target.
        help.showPage(page);
        emit help.browser().anchorClicked(link);
        // Relative links resolve against the page's own file URL; for example, "config.htm" from
        // .../English/flash.htm resolves to .../English/config.htm.
        const QUrl target = QUrl::fromLocalFile(page).resolved(link);
        // Local targets must be shown in the help window and exist as files; any other target must
        // be passed on unchanged as the resolved URL text.
        if (target.isLocalFile()) {
            QCOMPARE(help.source(), target);
            QVERIFY2(QFileInfo(target.toLocalFile()).isFile(), qPrintable(m.captured(1)));
        } else {
            QCOMPARE(elsewhere.last(), target.toString());
        }
    }
}

// An address the machine can't open is not lost in silence.
void MainWindowTest::linkThatCannotOpenIsReported()
{
    // Opening the forum address fails, so the user must get a message naming the address, and the
    // address must be placed on the clipboard.
    UiFixture f;
    f.writeIni(QStringLiteral("6.3"), 0);
    TForm1 w(f.places());
    QStringList asked;
    // The comma expression records the address and then returns false, reporting that it could not
    // be opened.
    w.setOpener([&](const QUrl& url) { return asked << url.toString(), false; });
    w.show();
    ModalDriver driver;
    w.AboutPanelClick();
    QTest::mouseClick(w.findChild<QLabel*>(QStringLiteral("FORUM_URL_LABEL")), Qt::LeftButton);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(driver.messages(), QStringList({TForm1::cantOpenMessage(asked[0])}));
    QCOMPARE(QGuiApplication::clipboard()->text(), asked[0]);
}

// Each row names a control, the number of items to put in it if it is a list, and the hint line's
// expected text after a mouse move.
void MainWindowTest::hintLine_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("listItems");
    // The text the line shows after the move: "EN n", empty, or "before" (unchanged).
    QTest::addColumn<QString>("expected");
    const std::pair<const char*, int> table[] = {
        {"SB_Flash", 7},        {"SB_Multiboot", 8},    {"SB_configure", 9},   {"AboutPanel", 10},
        {"DragDropPanel1", 24}, {"SB_flashBackup", 215}, {"TelnetHereSB", 126}, {"SBrimuovi", 127},
        {"SBrinomina", 128},    {"DragDropPanel2", 129}, {"SBboot", 133},       {"MB_RefreshSB", 134},
        {"SB_nfsRefresh", 134}, {"SB_imageSize", 180},  {"SBbackup", 181},     {"SBlogo", 233},
    };
    // A control of a feature not built yet says so instead of what it will do.
    const QSet<QString> notBuilt = {"TelnetHereSB", "SBbackup"};
    // Controls in notBuilt expect the shared not-built hint in place of their numbered text.
    auto expect = [&](const char* control, const QString& text) {
        return notBuilt.contains(QLatin1String(control)) ? TForm1::notBuiltHint() : text;
    };
    for (const auto& [control, n] : table)
        QTest::newRow(control) << control << 0 << expect(control, QStringLiteral("EN %1").arg(n));
    // List rows depend on their content; for example, LB_img shows text 130 with images and 131
    // when empty, while LB_inflash leaves the line unchanged when empty.
    QTest::newRow("LB_recent with an image") << "LB_recent" << 1 << "EN 25";
    QTest::newRow("LB_img with images") << "LB_img" << 2 << expect("LB_img", "EN 130");
    QTest::newRow("LB_img empty") << "LB_img" << 0 << expect("LB_img", "EN 131");
    QTest::newRow("LB_inflash with its image") << "LB_inflash" << 1 << expect("LB_inflash", "EN 132");
    QTest::newRow("LB_inflash empty") << "LB_inflash" << 0 << expect("LB_inflash", "before");
    // Moving over these containers and labels clears the hint line.
    for (const char* clearer : {"TForm1", "TabSheet1", "TabSheet2", "TabSheet3", "TabSheet5", "ButtonPanel1",
                                "LBL_butt1", "LBL_butt2", "LBL_butt3"})
        QTest::newRow(clearer) << clearer << 0 << "";
    QTest::newRow("a control without hint") << "LBselectDB" << 0 << "before";
}

// The row "TForm1" stands for the window itself, because findChild searches only descendants,
// never the object it is called on.
void MainWindowTest::hintLine()
{
    QFETCH(QString, control);
    QFETCH(int, listItems);
    QFETCH(QString, expected);
    UiFixture f;
    f.writeIni(QStringLiteral("6.3"), 0);
    TForm1 w(f.places());
    w.show();
    QWidget* target = control == QLatin1String("TForm1") ? &w : w.findChild<QWidget*>(control);
    QVERIFY(target);
    // Lists are filled with listItems items and switched on, so they behave as a filled list
    // would.
    if (auto* list = qobject_cast<QListWidget*>(target)) {
        for (int i = 0; i < listItems; ++i)
            list->addItem(QStringLiteral("image %1").arg(i));
        list->setEnabled(true);
    }
    auto* line = w.findChild<QLabel*>(QStringLiteral("HelpLabel"));
    // The sentinel "before" lets the test tell a line left unchanged from one cleared to empty.
    line->setText(QStringLiteral("before"));
    hover(target);
    QCOMPARE(line->text(), expected);
}

// The four page buttons must act as one exclusive group. Enable_All_Panels(false) and (true) must
// lock and restore the controls around a running session.
void MainWindowTest::pageButtonsFormOneGroup()
{
    UiFixture f;
    f.writeIni(QStringLiteral("6.3"), 0);
    TForm1 w(f.places());
    w.show();
    // The Multiboot page connects as it opens: to an address where nothing answers.
    const SimAddress nobody;
    // SimAddress gives an address where nothing answers, so the Multiboot page's connection
    // attempt on opening fails without touching a real device.
    typeReceiverAddress(w, QString::fromStdString(nobody.addr()));
    ModalDriver driver;
    auto* pages = w.findChild<QStackedWidget*>(QStringLiteral("PageControl1"));
    const char* buttons[] = {"SB_Flash", "SB_Multiboot", "SB_configure", "SB_TAB4"};
    // The sequence 0, 1, 2, 3, 0 visits every page and returns to the first; after each click,
    // only that page's button is checked.
    for (int page : {0, 1, 2, 3, 0}) {
        QTest::mouseClick(w.findChild<QToolButton*>(QLatin1String(buttons[page])), Qt::LeftButton);
        QCOMPARE(pages->currentIndex(), page);
        for (int b = 0; b < 4; ++b)
            QCOMPARE(w.findChild<QToolButton*>(QLatin1String(buttons[b]))->isChecked(), b == page);
    }
    // The panel over the about button opens the About page too.
    QTest::mouseClick(w.findChild<QLabel*>(QStringLiteral("AboutPanel")), Qt::LeftButton);
    QCOMPARE(pages->currentIndex(), 3);
    QVERIFY(w.findChild<QToolButton*>(QStringLiteral("SB_TAB4"))->isChecked());

    // While a session runs nothing can be clicked but Stop, and afterwards
    // all can but Stop; what was off before (the empty recent list) stays
    // off. What only shows the action's progress stays readable meanwhile.
    auto* stop = w.findChild<QPushButton*>(QStringLiteral("SB_flashStop"));
    QVERIFY(stop && !stop->isEnabled());
    auto* recent = w.findChild<QWidget*>(QStringLiteral("LB_recent"));
    QVERIFY(!recent->isEnabled());
    QList<QWidget*> inputs = namedInputs(&w);
    // AboutPanel is a label, which namedInputs leaves out, yet it takes clicks, so it is added by
    // hand.
    inputs << w.findChild<QWidget*>(QStringLiteral("AboutPanel"));
    QVERIFY(inputs.contains(w.findChild<QWidget*>(QStringLiteral("DragDropPanel1"))));
    QList<QWidget*> readable;
    for (const char* name : {"LBL_step_0", "LBL_step_2", "LBL_step_6", "LBL_step_0B", "LBL_step_2B", "LB_flash",
                             "Lab_percento", "PBar_percento", "ST_flashTitle", "LBL_recent", "LBL_butt1", "HelpLabel"})
        readable << w.findChild<QWidget*>(QLatin1String(name));
    QVERIFY(!readable.contains(nullptr));
    // Enabled states are recorded first, so that re-enabling can be checked to restore exactly
    // what was on before, not switch everything on.
    QHash<QWidget*, bool> before;
    for (QWidget* control : inputs)
        before[control] = control->isEnabled();
    w.Enable_All_Panels(false);
    for (QWidget* control : inputs)
        QVERIFY2(control->isEnabled() == (control == stop), qPrintable(control->objectName()));
    for (QWidget* control : readable)
        QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
    // Both progress windows' stop buttons follow the session: on while it runs, off afterwards.
    QVERIFY(w.waitForm().findChild<QPushButton*>(QStringLiteral("SB_stop"))->isEnabled());
    QVERIFY(w.simpleWaitForm().findChild<QPushButton*>(QStringLiteral("SB_stop"))->isEnabled());
    w.Enable_All_Panels(true);
    for (QWidget* control : inputs)
        QVERIFY2(control->isEnabled() == before[control], qPrintable(control->objectName()));
    QVERIFY(!stop->isEnabled());
    QVERIFY(!recent->isEnabled());
    QVERIFY(!w.waitForm().findChild<QPushButton*>(QStringLiteral("SB_stop"))->isEnabled());
    QVERIFY(!w.simpleWaitForm().findChild<QPushButton*>(QStringLiteral("SB_stop"))->isEnabled());
}

// Every button that would do nothing is off, says why, and stays off
// after an action has switched the page's controls off and on again.
void MainWindowTest::unbuiltFeaturesAreOffWithAHint()
{
    // Not-built controls must stay off with the not-built tooltip, and built ones stay on. Both
    // checks are repeated after one off/on cycle of all panels.
    UiFixture f;
    f.writeIni(QStringLiteral("6.3"), 0);
    TForm1 w(f.places());
    w.show();
    const char* unbuilt[] = {"SBbackup",         "TelnetHereSB",      "SBsmartTelnet",
                             "SB_ScegliSettings", "SB_inviaSettings", "SB_riceviSettings", "CB_Tlist1", "CB_Tlist2"};
    const char* built[] = {"SBsoftReset", "SBhardReset", "SB_checkupdate", "FormatUsbStick", "MountCF", "DBcombobox",
                           "DBcombobox2", "LBEname", "CBusb", "CB_enableNFS", "TEdit_nfsIP", "LinguaComboBox",
                           "HelpButt_multiboot", "HelpButt_config", "SB_flashBackup", "SB_FlashOpenImage",
                           "MB_RefreshSB", "SB_nfsRefresh", "SB_rimuoviKxPro", "CB_vuzovOroz", "SB_AdvVuzovOroz",
                           "SB_MBreset", "SB_MBopenImage", "MB_chkbox5", "DragDropPanel2"};
    // Built, and off until an image is selected.
    for (const char* name : {"SBrimuovi", "SBrinomina", "SBboot", "SBlogo", "SB_imageSize"}) {
        QVERIFY2(!w.findChild<QWidget*>(QLatin1String(name))->isEnabled(), name);
        QVERIFY2(w.findChild<QWidget*>(QLatin1String(name))->toolTip() != TForm1::notBuiltHint(), name);
    }
    // Round 0 checks the start-up state and round 1 the state after Enable_All_Panels(false) then
    // (true).
    for (int round = 0; round < 2; ++round) {
        for (const char* name : unbuilt) {
            auto* control = w.findChild<QWidget*>(QLatin1String(name));
            QVERIFY2(control, name);
            QVERIFY2(!control->isEnabled(), name);
            QCOMPARE(control->toolTip(), TForm1::notBuiltHint());
        }
        for (const char* name : built)
            QVERIFY2(w.findChild<QWidget*>(QLatin1String(name))->isEnabled(), name);
        w.Enable_All_Panels(false);
        w.Enable_All_Panels(true);
    }
    // The mouse over one, as the window really delivers it: through the page.
    w.SB_configureClick();
    auto* line = w.findChild<QLabel*>(QStringLiteral("HelpLabel"));
    line->clear();
    // QTest::mouseMove moves the real cursor, so the hint arrives through normal event delivery.
    // QTRY_COMPARE polls until it matches or the default timeout runs out.
    QTest::mouseMove(w.findChild<QWidget*>(QStringLiteral("SBsmartTelnet")));
    QTRY_COMPARE(line->text(), TForm1::notBuiltHint());
}

// Each control of the Configure page says what it does, on the hint line
// and as its tooltip; the picture buttons of the other pages as tooltips.
void MainWindowTest::everyConfigureControlHasAHint()
{
    // Each input on the Configure page, except its help buttons, must set a non-empty hint on
    // hover and carry a tooltip.
    UiFixture f;
    f.writeIni(QStringLiteral("6.3"), 0);
    TForm1 w(f.places());
    w.show();
    w.SB_configureClick();
    auto* line = w.findChild<QLabel*>(QStringLiteral("HelpLabel"));
    QStringList checked;
    // TabSheet3 is the Configure page; namedInputs limits the walk to named input controls in the
    // main window.
    for (QWidget* control : namedInputs(w.findChild<QWidget*>(QStringLiteral("TabSheet3")))) {
        if (control->objectName().startsWith(QLatin1String("HelpButt")))
            continue;
        checked << control->objectName();
        line->setText(QStringLiteral("before"));
        hover(control);
        QVERIFY2(line->text() != QLatin1String("before") && !line->text().isEmpty(), qPrintable(control->objectName()));
        QVERIFY2(!control->toolTip().isEmpty(), qPrintable(control->objectName()));
    }
    // These names must be among those checked, so that a change in namedInputs' filter cannot
    // silently skip them.
    for (const char* name : {"DBcombobox", "LBEpasswd", "CBcf", "SBhardReset", "LinguaComboBox", "MountCF"})
        QVERIFY2(checked.contains(QLatin1String(name)), name);
    // Picture buttons on other pages need a real tooltip, not empty and not the placeholder "...".
    for (const char* name : {"SB_FlashOpenImage", "SB_MBopenImage", "HelpButt_flash"}) {
        const QString tip = w.findChild<QWidget*>(QLatin1String(name))->toolTip();
        QVERIFY2(!tip.isEmpty() && tip != QLatin1String("..."), name);
    }
}

// The layout of a format: "disc" preselected, "part1" on choice, nothing
// when the window is closed; afterwards the window is a progress window again.
void MainWindowTest::deviceChooserOffersOnlyThePresentDevices()
{
    // Each case gives which of the four device buttons are present, which button to press (nullptr
    // for Escape), and the path chooseDevice must return. The window must be titled as asked,
    // centred over the main window, and enable exactly the present devices.
    UiFixture f;
    TForm1 w(f.places());
    w.show();
    QVERIFY(!w.startFailed());
    // The order of present[] follows this array, so present[0] enables SpeedButton4 and present[1]
    // enables SpeedButton1.
    const char* const buttons[] = {"SpeedButton4", "SpeedButton1", "SpeedButton2", "SpeedButton3"};
    struct Case
    {
        std::array<bool, 4> present;
        const char* click; // a device button, "BitBtn1" or nullptr for Escape
        QString expected;
    } cases[] = {
        {{true, true, true, true}, "SpeedButton2", "/hdd"},
        {{false, true, false, true}, "SpeedButton1", "/mnt/usb"},
        {{false, true, false, true}, "SpeedButton3", "/mnt/nfs"},
        {{true, false, false, false}, "SpeedButton4", "/mnt/cf"},
        {{true, true, false, false}, "BitBtn1", ""},
        {{true, true, false, false}, nullptr, ""},
    };
    for (const Case& c : cases) {
        ModalDriver driver;
        std::array<bool, 4> enabled{};
        QPoint centre;
        driver.otherWindow = [&](QWidget* window) {
            for (int d = 0; d < 4; ++d)
                enabled[d] = window->findChild<QPushButton*>(QLatin1String(buttons[d]))->isEnabled();
            centre = window->geometry().center();
            // A screenshot is saved only for the cases where devices 1 and 3 are present and 0 is
            // not; the second such case overwrites the first.
            if (c.present[1] && c.present[3] && !c.present[0])
                QVERIFY(window->grab().save(QStringLiteral(BUILD_DIR "/screenshots/device-chooser.png")));
            if (c.click)
                QTest::mouseClick(window->findChild<QPushButton*>(QLatin1String(c.click)), Qt::LeftButton);
            else
                QTest::keyClick(window, Qt::Key_Escape);
        };
        // The folder is made before chooseDevice because the screenshot is taken inside the
        // callback, while the dialog is modal.
        QDir().mkpath(QStringLiteral(BUILD_DIR "/screenshots"));
        QCOMPARE(w.qtUi().chooseDevice(QStringLiteral("Choose the storage device"), c.present), c.expected);
        QCOMPARE(driver.seen.size(), size_t(1));
        QCOMPARE(driver.seen[0].kind, QStringLiteral("TDeviceForm"));
        QCOMPARE(driver.seen[0].title, QStringLiteral("Choose the storage device"));
        QVERIFY(enabled == c.present);
        QVERIFY2((centre - w.geometry().center()).manhattanLength() <= 4, "not centred over the main window");
    }
}

void MainWindowTest::advancedVuzovOrozListIsKeptAndCounted()
{
    UiFixture f;
    // The list file holds a header line, a version line, then one line per path as "flag path",
    // with 1 for checked and 0 for not, ending in CRLF.
    const QString list = f.path(QStringLiteral("kxasc.ini"));
    {
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Brindlewick Advanced VuzovOroz init file\r\nversion=1.0\r\n1 /var/a\r\n0 /var/b\r\n");
    }
    TForm1 w(f.places());
    w.show();
    QVERIFY(!w.startFailed());
    auto* onOff = w.findChild<QCheckBox*>(QStringLiteral("CB_vuzovOroz"));
    auto* button = w.findChild<QPushButton*>(QStringLiteral("SB_AdvVuzovOroz"));
    QVERIFY(onOff->isChecked());
    QVERIFY(button->isEnabled());
    // Button texts show checked and total items; "(1/2)" means /var/a checked out of /var/a and
    // /var/b.
    QCOMPARE(button->text(), QStringLiteral("EN 249 (1/2)"));
    QCOMPARE(w.findChild<QLabel*>(QStringLiteral("MB_VuzovOroz"))->text(), QStringLiteral("EN 234"));
    // Turning the feature off disables the button that opens the list, and turning it on enables
    // it again.
    onOff->click();
    QVERIFY(!button->isEnabled());
    onOff->click();
    QVERIFY(button->isEnabled());

    ModalDriver driver;
    QStringList shown;
    QString editAtStart;
    bool menuShown = false;
    driver.otherWindow = [&](QWidget* window) {
        auto* copy = qobject_cast<TAdvancedCopy*>(window);
        QVERIFY(copy);
        for (const AdvancedCopyItem& item : copy->items())
            shown << QString::number(item.checked) + u' ' + item.path;
        editAtStart = copy->TEadvCopy->text();
        // A typed path gets its "/"; an empty one adds nothing.
        QTest::keyClicks(copy->TEadvCopy, QStringLiteral("var/bin"));
        QTest::mouseClick(copy->SB_advcopy_add, Qt::LeftButton);
        QTest::mouseClick(copy->SB_advcopy_add, Qt::LeftButton);
        // The first item goes through the pop-up menu.
        copy->CheckListBox_adv->setCurrentRow(0);
        const QRect first = copy->CheckListBox_adv->visualItemRect(copy->CheckListBox_adv->item(0));
        // The context menu event goes to the viewport, the widget of an item view that receives
        // mouse input.
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, first.center(),
                                     copy->CheckListBox_adv->viewport()->mapToGlobal(first.center()));
        QApplication::sendEvent(copy->CheckListBox_adv->viewport(), &rightClick);
        // Visibility is recorded while the menu is open; the menu is triggered and hidden by hand
        // before OK closes the dialog.
        menuShown = copy->PopupMenu1->isVisible();
        QCOMPARE(copy->Delete1->text(), QStringLiteral("EN 260"));
        QDir().mkpath(QStringLiteral(BUILD_DIR "/screenshots"));
        QVERIFY(copy->grab().save(QStringLiteral(BUILD_DIR "/screenshots/advanced-vuzovoroz.png")));
        copy->Delete1->trigger();
        copy->PopupMenu1->hide();
        QTest::mouseClick(copy->OkButton, Qt::LeftButton);
    };
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(driver.seen.size(), size_t(1));
    QCOMPARE(driver.seen[0].kind, QStringLiteral("TAdvancedCopy"));
    QCOMPARE(driver.seen[0].title, QStringLiteral("EN 249"));
    QCOMPARE(shown, QStringList({"1 /var/a", "0 /var/b"}));
    QCOMPARE(editAtStart, QString());
    QVERIFY(menuShown);
    // Closing wrote the list back and the button counts it.
    QCOMPARE(w.advancedCopy().items(), (QList<AdvancedCopyItem>{{"/var/b", false}, {"/var/bin", true}}));
    // Loading the file anew must give the same items, which shows that closing the dialog wrote
    // the list to disk.
    QCOMPARE(AdvancedCopyList::load(list), w.advancedCopy().items());
    QCOMPARE(button->text(), QStringLiteral("EN 249 (1/2)"));

    // Without a list file: an empty list and the suggested path.
    UiFixture fresh;
    TForm1 other(fresh.places());
    other.show();
    QVERIFY(!other.startFailed());
    QCOMPARE(other.advancedCopy().items(), QList<AdvancedCopyItem>());
    QCOMPARE(other.advancedCopy().TEadvCopy->text(), QStringLiteral("/var/tuxbox/plugins"));
    QCOMPARE(other.findChild<QPushButton*>(QStringLiteral("SB_AdvVuzovOroz"))->text(), QStringLiteral("EN 249 (0/0)"));
}

// window.ask shows the install problem lines and returns the user's choice. Retry is enabled only
// when retryAllowed is true.
void MainWindowTest::installProblemWindowOffersRetryOnce()
{
    UiFixture f;
    TForm1 w(f.places());
    w.show();
    QVERIFY(!w.startFailed());
    TMemoWindForm& window = w.problemWindow();
    const QStringList lines = {"*** kxpro/gamma/var/tuxbox/config/a", "*** kxpro/gamma/bin/zero"};
    struct Case
    {
        bool retryAllowed;
        // A pointer to member chooses which of the dialog's buttons the case clicks.
        QPushButton* TMemoWindForm::*button;
        ImageInstall::Choice expected;
    } cases[] = {
        {true, &TMemoWindForm::BitBtn3, ImageInstall::Choice::Retry},
        {true, &TMemoWindForm::BitBtn1, ImageInstall::Choice::Ignore},
        {false, &TMemoWindForm::BitBtn2, ImageInstall::Choice::Abort},
        // Retry is off after a retry: a click on it chooses nothing, Escape neither.
        {false, &TMemoWindForm::BitBtn3, ImageInstall::Choice::Ignore},
    };
    for (const Case& c : cases) {
        ModalDriver driver;
        QString text;
        bool retryOn = false;
        driver.otherWindow = [&](QWidget*) {
            text = window.Memo1->toPlainText();
            retryOn = window.BitBtn3->isEnabled();
            QDir().mkpath(QStringLiteral(BUILD_DIR "/screenshots"));
            QVERIFY(window.grab().save(QStringLiteral(BUILD_DIR "/screenshots/install-problem.png")));
            // After the case's click, Escape is tried and, if the dialog is still open, BitBtn1
            // ends it. So a click that chose nothing and a swallowed Escape both end as Ignore, as
            // the last case expects.
            QTest::mouseClick(window.*c.button, Qt::LeftButton);
            QTest::keyClick(&window, Qt::Key_Escape);
            if (window.isVisible())
                QTest::mouseClick(window.BitBtn1, Qt::LeftButton);
        };
        QCOMPARE(int(window.ask(QStringLiteral("gamma"), lines, c.retryAllowed)), int(c.expected));
        QCOMPARE(driver.seen.size(), size_t(1));
        QCOMPARE(driver.seen[0].title, QStringLiteral("gamma"));
        QCOMPARE(retryOn, c.retryAllowed);
        // The text is two fixed lines, a blank line, and then the problem lines joined by
        // newlines.
        QCOMPARE(text, QStringLiteral("EN 265\nEN 266\n\n") + lines.join('\n'));
        QCOMPARE(window.BitBtn3->text(), QStringLiteral("EN 276"));
    }
}

// Each case uses a fresh fixture and window. pick is the format list index to choose before OK; -1
// closes the dialog instead, and chooseFormat must then return no value.
void MainWindowTest::formatLayoutIsChosenInTheProgressWindow()
{
    struct Case
    {
        const char* what;
        int pick; // -1: closed
        std::optional<int> expected;
    } cases[] = {{"OK at once", 0, 0}, {"part1", 1, 1}, {"closed", -1, std::nullopt}};
    for (const Case& c : cases) {
        UiFixture f;
        f.writeIni(QStringLiteral("6.3"), 0);
        TForm1 w(f.places());
        w.show();
        ModalDriver driver;
        QString prompt;
        driver.otherWindow = [&](QWidget* window) {
            prompt = window->findChild<QLabel*>(QStringLiteral("LBL1"))->text();
            auto* list = window->findChild<QComboBox*>(QStringLiteral("RGFormatusb"));
            QVERIFY(list->isVisible());
            QCOMPARE(list->currentText(), QStringLiteral("disc"));
            if (c.pick < 0) {
                // reject and click are queued, so they run in the dialog's own event loop after
                // this callback returns, not before the dialog has started.
                QMetaObject::invokeMethod(window, "reject", Qt::QueuedConnection);
                return;
            }
            list->setCurrentIndex(c.pick);
            QMetaObject::invokeMethod(window->findChild<QPushButton*>(QStringLiteral("ImageNameOkButton")),
                                      &QAbstractButton::click, Qt::QueuedConnection);
        };
        QCOMPARE(w.waitForm().chooseFormat(QStringLiteral("EN 99:")), c.expected);
        QCOMPARE(prompt, QStringLiteral("EN 99:"));
        // After the choice, the format list must be hidden and the progress bar shown again, so
        // the same window serves as a progress window once more.
        QVERIFY(!w.waitForm().findChild<QComboBox*>(QStringLiteral("RGFormatusb"))->isVisibleTo(&w.waitForm()));
        QVERIFY(w.waitForm().findChild<QProgressBar*>(QStringLiteral("GA"))->isVisibleTo(&w.waitForm()));
    }
}

// Edits on the Configure page must show at once in both profile selectors and in the connection
// summary, and be saved on close. A fresh ProgramSettings then reads them back.
void MainWindowTest::profileEditsReachSelectorsAndSettings()
{
    UiFixture f;
    f.writeIni(QStringLiteral("6.3"), 0);
    {
        TForm1 w(f.places());
        w.show();
        w.SB_configureClick();
        auto* configure = w.findChild<QComboBox*>(QStringLiteral("DBcombobox"));
        // The fixture's settings start with 10 profiles, the first one current; Down selects
        // profile 1.
        QCOMPARE(configure->count(), 10);
        QCOMPARE(configure->currentText(), QStringLiteral("Dreambox #1"));
        QTest::keyClick(configure, Qt::Key_Down);
        QCOMPARE(w.settings().profiles().CurrentProfile(), 1);

        auto* name = w.findChild<QLineEdit*>(QStringLiteral("LBEname"));
        QCOMPARE(name->text(), QStringLiteral("Dreambox #2"));
        name->selectAll();
        // Typing with everything selected replaces the name, and the Configure selector's item
        // text follows with each key.
        QTest::keyClicks(name, QStringLiteral("Loft"));
        QCOMPARE(configure->currentText(), QStringLiteral("Loft"));
        auto* host = w.findChild<QLineEdit*>(QStringLiteral("LBEip"));
        host->selectAll();
        QTest::keyClicks(host, QStringLiteral("10.0.0.7"));
        auto* password = w.findChild<QLineEdit*>(QStringLiteral("LBEpasswd"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        password->selectAll();
        QTest::keyClicks(password, QStringLiteral("s3cret"));
        auto* hdd = w.findChild<QCheckBox*>(QStringLiteral("CBhdd"));
        // The click lands 6 px from the left at mid-height, where the check box's indicator is, so
        // it toggles the box.
        QTest::mouseClick(hdd, Qt::LeftButton, {}, QPoint(6, hdd->height() / 2));
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("LBconnparams"))->text(),
                 QStringLiteral("10.0.0.7 - root:[hidden]"));

        w.SB_FlashClick();
        auto* flash = w.findChild<QComboBox*>(QStringLiteral("DBcombobox3"));
        QCOMPARE(flash->currentText(), QStringLiteral("Loft"));
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("LBdbFlash"))->text(), QStringLiteral("10.0.0.7 - root:[hidden]"));
        // Choosing on the Flash page moves every selector and editor.
        QTest::keyClick(flash, Qt::Key_Up);
        QCOMPARE(configure->currentIndex(), 0);
        QCOMPARE(name->text(), QStringLiteral("Dreambox #1"));
        QTest::keyClick(flash, Qt::Key_Down);
        w.close();
    }
    // Reading the settings anew from the fixture folder shows what the closed window wrote to
    // disk.
    Locale locale(f.path(QStringLiteral("Locale")));
    ProgramSettings saved(locale, f.path(QString()), f.path(QString()));
    saved.LOAD_INI();
    const ReceiverProfile& p = saved.profiles().profile(1);
    QCOMPARE(saved.profiles().CurrentProfile(), 1);
    QCOMPARE(p.Name, QStringLiteral("Loft"));
    QCOMPARE(p.Host, QStringLiteral("10.0.0.7"));
    QCOMPARE(p.Password, QStringLiteral("s3cret"));
    QCOMPARE(p.StorageFlags, QStringLiteral("UC"));
}

// Each row sets the server's status and body, whether it listens at all, the message-box button to
// answer (0 for none), the box's expected icon, its text prefix, and whether the program ends.
void MainWindowTest::updateCheck_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("textStart");
    QTest::addColumn<bool>("endsProgram");
    const int info = QMessageBox::Information, question = QMessageBox::Question, error = QMessageBox::Critical;
    // A newer version leads to a question; the offered version is shown without the body's
    // trailing line end, followed by texts 105 and 106.
    QTest::newRow("newer, declined") << 200 << QByteArray("6.4\r\n") << true << int(QMessageBox::No) << question
                                     << "Brindlewick 6.4\nEN 105\nEN 106" << false;
    QTest::newRow("newer, accepted") << 200 << QByteArray("7.0") << true << int(QMessageBox::Yes) << question
                                     << "Brindlewick 7.0\nEN 105\nEN 106" << true;
    QTest::newRow("same version") << 200 << QByteArray("6.3") << true << 0 << info << "EN 218" << false;
    QTest::newRow("same version, line end") << 200 << QByteArray("6.3\n") << true << 0 << info << "EN 218" << false;
    QTest::newRow("empty body") << 200 << QByteArray() << true << 0 << info << "EN 218" << false;
    // An HTTP error and an unreachable server both give a critical box whose text starts with text
    // 297 and a line break, then a reason.
    QTest::newRow("HTTP error") << 404 << QByteArray("gone") << true << 0 << error << "EN 297\n" << false;
    QTest::newRow("no server") << 200 << QByteArray() << false << 0 << error << "EN 297\n" << false;
}

void MainWindowTest::updateCheck()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, serverUp);
    QFETCH(int, answer);
    QFETCH(int, icon);
    QFETCH(QString, textStart);
    QFETCH(bool, endsProgram);
    UiFixture f;
    f.writeIni(QStringLiteral("6.3"), 0);
    // The server is created first so its port is known. For the "no server" row it is then
    // destroyed, leaving that port with nothing listening.
    auto server = std::make_unique<UpdateServer>(status, body);
    const quint16 port = server->serverPort();
    if (!serverUp)
        server.reset();
    SiteAddresses sites;
    sites.site = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    sites.homePage = QUrl(QStringLiteral("http://127.0.0.1:%1/home/").arg(port));

    TForm1 w(f.places());
    w.setSiteAddresses(sites);
    QList<QUrl> opened;
    w.setOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    w.show();
    w.SB_configureClick();
    ModalDriver driver;
    // Only questions need a queued answer; info and error boxes get none.
    if (answer)
        driver.answers.push_back(QMessageBox::StandardButton(answer));
    QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("SB_checkupdate")), Qt::LeftButton);

    QCOMPARE(driver.seen.size(), size_t(1));
    QCOMPARE(int(driver.seen[0].icon), icon);
    QVERIFY2(driver.seen[0].text.startsWith(textStart), qPrintable(driver.seen[0].text));
    // An error text longer than its prefix shows that the reason for the failure was appended.
    if (icon == QMessageBox::Critical)
        QVERIFY2(driver.seen[0].text.size() > textStart.size(), "the error says what went wrong");
    else
        QCOMPARE(driver.seen[0].text, textStart);
    if (serverUp)
        QCOMPARE(server->requests, QStringList({SiteAddresses::updatePath()}));
    // Accepting a newer version opens the home page and closes the window; closing also writes
    // kxconnections.ini, which is why the file exists only then.
    QCOMPARE(opened, endsProgram ? QList<QUrl>({sites.homePage}) : QList<QUrl>());
    QCOMPARE(w.isVisible(), !endsProgram);
    QCOMPARE(QFile::exists(f.path(QStringLiteral("kxconnections.ini"))), endsProgram);
    // Whatever the outcome, the pages are re-enabled after the check.
    QVERIFY(w.findChild<QWidget*>(QStringLiteral("PageControl1"))->isEnabled());
}

// The Configure page's link and the update check name one site.
void MainWindowTest::shippedTextsLinkTheSiteTheUpdateCheckAsks()
{
    // Reads the shipped locale folder; every language's home-page text must point at the same host
    // as the default update address.
    Locale locale(QStringLiteral(LOCALE_DIR));
    locale.InitLocale();
    QVERIFY(locale.languages().size() >= 2);
    for (int i = 0; i < locale.languages().size(); ++i) {
        locale.select(i);
        QVERIFY(locale.LoadLocale());
        QCOMPARE(QUrl(locale.GetStr(Txt::HomePage)).host(), SiteAddresses().updateUrl().host());
    }
}

// Only the web-address key site is taken from the file; the file-scheme home value and the
// unparsable forum value must leave their defaults.
void MainWindowTest::siteAddressesComeFromTheirFile()
{
    UiFixture f;
    QFile file(f.path(SiteAddresses::fileName()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[web]\nsite=https://mirror.example.org/\nhome=file:///etc/passwd\nforum=not a url\n");
    file.close();
    const SiteAddresses sites = SiteAddresses::load(f.path(QString()));
    // The update address joins the site and updatePath without a doubled slash, even though site
    // ends in "/".
    QCOMPARE(sites.updateUrl(), QUrl(QStringLiteral("https://mirror.example.org") + SiteAddresses::updatePath()));
    // Only web addresses are taken; the rest keep their defaults.
    QCOMPARE(sites.homePage, SiteAddresses().homePage);
    QCOMPARE(sites.forum, SiteAddresses().forum);
}

// Both reset buttons ask the same question (text 139). On Yes, a connection failure message
// follows, starting with text 31 and the host.
void MainWindowTest::restartQuestion_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("messages");
    // A confirmed restart fails to connect: nothing listens at the address (restartQuestion).
    const QString failed = QStringLiteral("EN 31 %1\n");
    QTest::newRow("hard, declined") << "SBhardReset" << int(QMessageBox::No) << QStringList({"EN 139"});
    QTest::newRow("soft, declined") << "SBsoftReset" << int(QMessageBox::No) << QStringList({"EN 139"});
    QTest::newRow("hard, confirmed") << "SBhardReset" << int(QMessageBox::Yes) << QStringList({"EN 139", failed});
    QTest::newRow("soft, confirmed") << "SBsoftReset" << int(QMessageBox::Yes) << QStringList({"EN 139", failed});
}

// The receiver address is typed into the profile so the confirmed restart tries that address,
// where nothing answers.
void MainWindowTest::restartQuestion()
{
    QFETCH(QString, button);
    QFETCH(int, answer);
    QFETCH(QStringList, messages);
    const SimAddress nowhere;
    const QString host = QString::fromStdString(nowhere.addr());
    UiFixture f;
    f.writeIni(QStringLiteral("6.3"), 0);
    TForm1 w(f.places());
    w.show();
    typeReceiverAddress(w, host);
    ModalDriver driver;
    driver.answers = {QMessageBox::StandardButton(answer)};
    QTest::mouseClick(w.findChild<QPushButton*>(button), Qt::LeftButton);
    const QStringList seen = driver.messages();
    QCOMPARE(seen.size(), messages.size());
    for (int i = 0; i < seen.size(); ++i)
        QVERIFY2(seen[i].startsWith(QString(messages[i]).replace(QStringLiteral("%1"), host)), qPrintable(seen[i]));
    QVERIFY(w.findChild<QWidget*>(QStringLiteral("PageControl1"))->isEnabled());
}

// F12 toggles the debug window; lines reach it only while it is open, and debug logging is off
// before and after.
void MainWindowTest::debugWindowShowsLinesWhileOpen()
{
    UiFixture f;
    f.writeIni(QStringLiteral("6.3"), 0);
    TForm1 w(f.places());
    w.show();
    // The window is made active and awaited so the F12 key press is delivered to it.
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    DebugWindow& debug = w.debugWindow();
    w.qtUi().KxDebug(QStringLiteral("before it opens"));
    QVERIFY(!kxDebugLog().isDebugEnabled());

    QTest::keyClick(&w, Qt::Key_F12);
    QVERIFY(debug.isVisible());
    w.qtUi().KxDebug(QStringLiteral("while it is open"));
    // The line sent before opening is not shown; only lines sent while the window is open appear.
    QCOMPARE(debug.text(), QStringLiteral("while it is open"));

    // An operation's own lines: a refused image says why.
    const QString notes = f.path(QStringLiteral("notes.img"));
    QFile file(notes);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("just some text\n");
    file.close();
    ModalDriver driver;
    // Dropping a text file named .img is refused with one message box, and the refusal writes more
    // than one line to the debug window.
    w.flashPage().DragDropPanel1FileDropped(notes);
    QCOMPARE(driver.messages().size(), 1);
    QVERIFY2(debug.text().split(QLatin1Char('\n')).size() > 1, qPrintable(debug.text()));

    QApplication::setActiveWindow(&w);
    QTest::keyClick(&w, Qt::Key_F12);
    QVERIFY(!debug.isVisible());
    const QString shown = debug.text();
    w.qtUi().KxDebug(QStringLiteral("after it closed"));
    // Once the window is hidden, new lines are not added, so the text stays as it was when closed.
    QCOMPARE(debug.text(), shown);
    QVERIFY(!kxDebugLog().isDebugEnabled());
}

// Writes a valid scrambled profiles file, cut by one byte, so that reading it falls short.
void MainWindowTest::damagedProfilesFileIsReportedAndKept()
{
    UiFixture f;
    f.writeIni(QStringLiteral("6.3"), 0);
    // A profiles file that lost its last byte (a copy cut short).
    ProfileTable profiles;
    profiles.profile(0).Name = QStringLiteral("Living room");
    const QByteArray whole = ConnectionsFile::scramble(ConnectionsFile::plainText(profiles));
    const QByteArray cut = whole.left(whole.size() - 1);
    const QString path = f.path(ConnectionsFile::fileName());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(cut);
    file.close();

    // The driver is created before the window because the damage report is raised during start-up.
    ModalDriver driver;
    TForm1 w(f.places());
    w.show();
    QVERIFY(!w.startFailed());
    const QStringList seen = driver.messages();
    QCOMPARE(seen.size(), 1);
    // The report must start with a fixed phrase and the file's path in native separators, mention
    // "garbled", and use a critical icon.
    QVERIFY2(seen.first().startsWith(QStringLiteral("can't read all of ") + QDir::toNativeSeparators(path)),
             qPrintable(seen.first()));
    QVERIFY2(seen.first().contains(QLatin1String("garbled")), qPrintable(seen.first()));
    QCOMPARE(driver.seen.front().icon, QMessageBox::Critical);

    w.close();
    // The damaged file is kept beside the original under damagedSuffix(), with exactly the cut
    // bytes.
    QFile kept(path + ProgramSettings::damagedSuffix());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), cut);
    Locale locale(f.path(QStringLiteral("Locale")));
    ProgramSettings saved(locale, f.path(QString()), f.path(QString()));
    // A fresh load reports no damage, so closing left a readable profiles file at the original
    // path.
    saved.LOAD_INI();
    QVERIFY(!saved.connectionsDamaged());
}

void MainWindowTest::windowsShowTheProgramsTitle()
{
    UiFixture f;
    f.writeIni(QStringLiteral("6.3"), 0);
    TForm1 w(f.places());
    w.show();
    const QString title = TForm1::applicationTitle();
    QCOMPARE(title, QStringLiteral("Brindlewick PRO"));

    ModalDriver driver;
    // One box of each kind is raised; all four must carry the program's title.
    for (Ui::Kind kind : {Ui::Kind::Error, Ui::Kind::Warning, Ui::Kind::Information, Ui::Kind::Confirmation})
        w.qtUi().MyDlg(QStringLiteral("text"), kind, Ui::Sound::Ok, Ui::Ok);
    QCOMPARE(driver.seen.size(), size_t(4));
    for (const ModalDriver::Seen& box : driver.seen)
        QCOMPARE(box.title, title);

    // A progress window shown without a caption of its own shows the program's.
    w.waitForm().showWait(QString());
    QCOMPARE(w.waitForm().windowTitle(), title);
    w.waitForm().showWait(QStringLiteral("EN 176"));
    QCOMPARE(w.waitForm().windowTitle(), QStringLiteral("EN 176"));
    w.waitForm().showWait(QString());
    QCOMPARE(w.waitForm().windowTitle(), title);
    w.waitForm().hide();
    QVERIFY(w.debugWindow().windowTitle().startsWith(title));
}

int main(int argc, char** argv)
{
    // QApplication must exist before widgets are made; applyProgramStyle makes the tests see the
    // program's own styling, including in the saved screenshots.
    QApplication app(argc, argv);
    applyProgramStyle(app);
    MainWindowTest test;
    // qExec runs every private slot of the test object and reads Qt Test's command-line options
    // from argc and argv.
    return QTest::qExec(&test, argc, argv);
}

#include "MainWindowTest.moc"
