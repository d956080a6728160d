/*
 * For each language the locale offers, drives the main window through its pages, the Multiboot NFS
 * tab, a Flash page caught mid-write, both wait windows, the help window and the start window, and
 * saves a PNG of each under the build folder. After every shot, layoutProblems scans the shown
 * window for labels whose text does not fit, buttons narrower than their size hint, and named
 * sibling widgets that overlap. Problems from all shots are gathered and reported in one failure
 * at the end, so every screenshot is still written. The data function and the test pick the locale
 * folder the same way, so a row's index matches the language index written to the settings.
 */
#include "UiFixture.h"

#include "support/TestPaths.h"
#include "session/LocaleTexts.h"
#include "ui/ProgramStyle.h"
#include "ui/TForm1.h"
#include "ui/TStartForm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

namespace {

// The real locale files when they are there, else the test texts.
QString localeFolder(const UiFixture& f)
{
    // The real folder wins as soon as it holds at least one locale file; otherwise the fixture's
    // folder, with its two test languages, is used.
    const QDir real(QStringLiteral(LOCALE_DIR));
    if (!real.entryList({QStringLiteral("*.locale.kxpro.txt")}, QDir::Files).isEmpty())
        return real.path();
    return f.path(QStringLiteral("Locale"));
}

QString describe(const QWidget* w)
{
    // Gives, for example, "LB_flash (200x17 at 10,40)": size and position in the parent's
    // coordinates.
    return QStringLiteral("%1 (%2x%3 at %4,%5)")
        .arg(w->objectName())
        .arg(w->width())
        .arg(w->height())
        .arg(w->x())
        .arg(w->y());
}

// Texts that don't fit their controls, and sibling controls that overlap.
QStringList layoutProblems(QWidget* window)
{
    QStringList problems;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // Hidden labels are skipped, measured against the window, so this also works for controls
        // on pages that are not current. Empty labels are skipped, and so is rich text, which
        // plain font metrics would mismeasure.
        if (!label->isVisibleTo(window) || label->text().isEmpty() || label->textFormat() == Qt::RichText)
            continue;
        // contentsRect already leaves out the frame, and the margin is taken off each side as
        // well: 100x20 contents with margin 2 gives a 96x16 room.
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                          -label->margin());
        const QFontMetrics fm(label->font());
        if (label->wordWrap()) {
            // The label's own measure too: it counts its frame, margins and indent.
            const int needed = std::max(fm.boundingRect(room, Qt::TextWordWrap, label->text()).height(),
                                        label->heightForWidth(label->width()) - 2 * label->frameWidth() -
                                            2 * label->margin());
            if (needed > room.height())
                problems << QStringLiteral("%1 needs %2 px of height: %3").arg(describe(label)).arg(needed).arg(label->text());
        } else {
            // A single-line measure that still honours line breaks; heights get 2 px of slack
            // before counting as a problem.
            const QSize needed = fm.size(0, label->text());
            if (needed.width() > room.width() || needed.height() > room.height() + 2)
                problems << QStringLiteral("%1 needs %2x%3: %4")
                                .arg(describe(label))
                                .arg(needed.width())
                                .arg(needed.height())
                                .arg(label->text());
        }
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        // Skips Qt's own internal buttons, which carry names starting with "qt_".
        if (!button->isVisibleTo(window) || button->text().isEmpty() || button->objectName().startsWith("qt_"))
            continue;
        if (button->sizeHint().width() > button->width())
            problems << QStringLiteral("%1 needs %2 px of width: %3")
                            .arg(describe(button))
                            .arg(button->sizeHint().width())
                            .arg(button->text());
    }
    // Only direct children of one parent are compared with each other, so a widget sitting inside
    // its parent never counts, and unnamed widgets are left out.
    for (QWidget* parent : window->findChildren<QWidget*>()) {
        QList<QWidget*> kids;
        for (QObject* o : parent->children())
            if (auto* w = qobject_cast<QWidget*>(o); w && w->isVisibleTo(window) && !w->isWindow() &&
                                                     !w->objectName().startsWith("qt_") && !w->objectName().isEmpty())
                kids << w;
        // Each pair is checked once: 4 visible children give 6 checks.
        for (int i = 0; i < kids.size(); ++i)
            for (int j = i + 1; j < kids.size(); ++j) {
                const QStringList pair = {kids[i]->objectName(), kids[j]->objectName()};
                // The about panel lies on its button by design.
                if (pair.contains(QStringLiteral("AboutPanel")) && pair.contains(QStringLiteral("SB_TAB4")))
                    continue;
                // Rectangles that only share an edge do not intersect, so controls laid edge to
                // edge pass.
                if (kids[i]->geometry().intersects(kids[j]->geometry()))
                    problems << QStringLiteral("%1 overlaps %2").arg(describe(kids[i]), describe(kids[j]));
            }
    }
    return problems;
}

void save(QWidget& window, const QString& name)
{
    QDir().mkpath(QStringLiteral(BUILD_DIR "/screenshots"));
    // For example, BUILD_DIR/screenshots/flash-English.png; a later run overwrites it.
    const QString path = QStringLiteral(BUILD_DIR "/screenshots/") + name + QStringLiteral(".png");
    QVERIFY2(window.grab().save(path), qPrintable(path));
}

} // namespace

class ScreenshotTest : public QObject
{
    Q_OBJECT

private slots:
    void pagesInEachLanguage_data();
    void pagesInEachLanguage();
};

// One row per language, named after it and carrying its index. A fixture is built only so the
// fallback locale folder exists while the languages are read, and InitLocale must run before
// languages() is filled.
void ScreenshotTest::pagesInEachLanguage_data()
{
    QTest::addColumn<int>("language");
    UiFixture f;
    Locale locale(localeFolder(f));
    locale.InitLocale();
    for (int i = 0; i < locale.languages().size(); ++i)
        QTest::newRow(qPrintable(locale.languages()[i])) << i;
}

void ScreenshotTest::pagesInEachLanguage()
{
    QFETCH(int, language);
    UiFixture f;
    // The index goes into the settings so the window starts in that row's language.
    f.writeIni(QStringLiteral("6.3"), language);
    ProgramPlaces places = f.places();
    // Must be the same folder the data function read, or the index could name another language.
    places.localeFolder = localeFolder(f);
    // The shipped help pages lie beside the locale files.
    places.programFolder = QStringLiteral(LOCALE_DIR);
    TForm1 w(places);
    w.show();
    QVERIFY(!w.startFailed());
    const QString name = w.locale().languages()[language];
    QStringList problems;

    // Each entry pairs a file-name prefix with the member function a user's click would call.
    const std::pair<const char*, void (TForm1::*)()> pages[] = {
        {"flash", &TForm1::SB_FlashClick},
        {"multiboot", &TForm1::showMultibootPage},
        {"configure", &TForm1::SB_configureClick},
        {"about", &TForm1::AboutPanelClick},
    };
    for (const auto& [page, open] : pages) {
        (w.*open)();
        // Lets layout and repaint settle before the grab and the measuring.
        QApplication::processEvents();
        save(w, QStringLiteral("%1-%2").arg(QLatin1String(page), name));
        // Widgets outside the current page show up on every page, so each problem is listed once
        // here.
        for (const QString& p : layoutProblems(&w))
            if (!problems.contains(p))
                problems << p;
    }

    // The Multiboot page's NFS tab.
    w.showMultibootPage();
    // Index 1 is the NFS tab.
    w.findChild<QTabWidget*>(QStringLiteral("PageControl2"))->setCurrentIndex(1);
    QApplication::processEvents();
    save(w, QStringLiteral("multiboot-nfs-") + name);
    problems += layoutProblems(&w);

    // The Flash page half-way through a write: the controls off but Stop,
    // the progress readable.
    w.SB_FlashClick();
    // Panels go off as they do during a write; the checks further down expect the progress
    // controls to stay enabled anyway.
    w.Enable_All_Panels(false);
    FlashPageModel& model = w.flashPage().model();
    // Replays a write's steps in order: connect done with the address shown, then send, clean-up
    // and erase done, write begun at 45%.
    model.reset();
    model.setLB_flash(w.locale().GetStr(Txt::Installing) + QStringLiteral(" \"Gemini 4.2.img\""));
    model.end(FlashPageModel::Step::Connect);
    model.setLBL_step_0B(w.locale().GetStr(Txt::ConnectedTo) + QStringLiteral(" 192.168.1.24"), false);
    for (const auto step : {FlashPageModel::Step::Send, FlashPageModel::Step::CleanUp, FlashPageModel::Step::Erase})
        model.end(step);
    model.begin(FlashPageModel::Step::Write);
    model.SetPercento(45, 0);
    QApplication::processEvents();
    save(w, QStringLiteral("flash-running-") + name);
    problems += layoutProblems(&w);
    for (const char* shown : {"LBL_step_5", "Lab_percento", "PBar_percento", "LB_flash", "LBL_step_0B"})
        QVERIFY2(w.findChild<QWidget*>(QLatin1String(shown))->isEnabled(), shown);
    // SetPercento(45, 0) must show as "45% (0)".
    QCOMPARE(w.findChild<QLabel*>(QStringLiteral("Lab_percento"))->text(), QStringLiteral("45% (0)"));
    // Cleared so the Flash page does not stay in its mid-write state for the shots that follow.
    model.reset();

    // The wait windows as an action shows them, Stop usable.
    w.simpleWaitForm().showWait(w.locale().GetStr(123));
    save(w.simpleWaitForm(), QStringLiteral("simplewait-") + name);
    problems += layoutProblems(&w.simpleWaitForm());
    w.simpleWaitForm().hide();

    w.waitForm().setLBL1(w.locale().GetStr(43));
    // Sets the gauge to 42 before the window is shown.
    w.waitForm().setGA(42);
    w.waitForm().showWait(w.locale().GetStr(176));
    save(w.waitForm(), QStringLiteral("wait-") + name);
    problems += layoutProblems(&w.waitForm());
    w.waitForm().hide();
    // Panels back on before the help button is clicked.
    w.Enable_All_Panels(true);

    // The help window with the Flash page's help.
    w.SB_FlashClick();
    // Help pages come from programFolder, set to the locale folder above.
    w.findChild<QAbstractButton*>(QStringLiteral("HelpButt_flash"))->click();
    QApplication::processEvents();
    QVERIFY(w.helpWindow().isVisible());
    // A non-empty title shows a help page was actually loaded, not just an empty window opened.
    QVERIFY(!w.helpWindow().pageTitle().isEmpty());
    save(w.helpWindow(), QStringLiteral("help-") + name);
    w.helpWindow().close();

    // The start window, with the texts it shows.
    TStartForm start(w);
    start.show();
    QApplication::processEvents();
    save(start, QStringLiteral("start-") + name);
    problems += layoutProblems(&start);
    start.hide();

    // Every problem, one per line, becomes the failure message.
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The program's own style is applied so the screenshots and size hints match what users see.
    applyProgramStyle(app);
    ScreenshotTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ScreenshotTest.moc"
