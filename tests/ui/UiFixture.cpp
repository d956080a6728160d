/*
 * Builds a throwaway program folder inside a QTemporaryDir that is removed with the fixture, and
 * points ProgramPlaces at it. The constructor lays out the Locale, tmp and payloads folders, two
 * locale files and stub English help pages; writeIni writes the settings file the window reads at
 * start, and savedLanguageLine reads back its language line. ModalDriver polls every 10 ms for an
 * active modal window, records it, answers message boxes from its queue and hands other windows to
 * otherWindow. A "driven" property, cleared by an event filter when the window hides, makes sure
 * each showing is handled once.
 */
#include "UiFixture.h"

#include "ui/TForm1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

UiFixture::UiFixture()
{
    QDir root(m_dir.path());
    root.mkpath(QStringLiteral("Locale"));
    root.mkpath(QStringLiteral("tmp"));
    root.mkpath(QStringLiteral("payloads"));
    // Named with another case than locale entry 0 ("english").
    root.mkpath(QStringLiteral("docs/English"));
    writeLocale(QStringLiteral("English"), QStringLiteral("english"), QStringLiteral("EN"));
    writeLocale(QStringLiteral("Italiano"), QStringLiteral("italian"), QStringLiteral("IT"));
    // Three help pages, all with the same stub body.
    for (const char* page : {"flash.htm", "multiboot.htm", "config.htm"}) {
        QFile f(root.filePath(QStringLiteral("docs/English/") + QLatin1String(page)));
        f.open(QIODevice::WriteOnly);
        f.write("<html><body>help</body></html>\n");
    }
}

ProgramPlaces UiFixture::places() const
{
    ProgramPlaces p;
    p.programFolder = m_dir.path();
    p.settingsFolder = m_dir.path();
    p.localeFolder = path(QStringLiteral("Locale"));
    p.payloadFolder = path(QStringLiteral("payloads"));
    p.tempPath = path(QStringLiteral("tmp"));
    return p;
}

void UiFixture::writeLocale(const QString& language, const QString& folderName, const QString& prefix) const
{
    QFile f(path(QStringLiteral("Locale/") + language + QStringLiteral(".locale.kxpro.txt")));
    f.open(QIODevice::WriteOnly);
    f.write("# test texts\r\n");
    f.write(folderName.toLatin1() + "\r\n");
    // Entries 1 to 342 with CRLF endings: prefix "IT" and n = 7 give "IT 7".
    for (int n = 1; n <= 342; ++n)
        f.write((prefix + QLatin1Char(' ') + QString::number(n)).toLatin1() + "\r\n");
}

void UiFixture::writeIni(const QString& versionLine, int languageIndex) const
{
    QFile f(path(QStringLiteral("brindlewick.ini")));
    f.open(QIODevice::WriteOnly);
    // Fourteen lines: the version line sits at index 3 and the language index at index 4, the line
    // savedLanguageLine reads back.
    const QStringList lines = {QStringLiteral("# THIS FILE IS GENERATED AUTOMATICALLY"),
                               QStringLiteral("# PLEASE DON'T EDIT IT!!!"),
                               QString(),
                               versionLine,
                               QString::number(languageIndex),
                               QString(), QString(), QString(), QString(), QString(), QString(),
                               QStringLiteral("0"),
                               QString(),
                               QStringLiteral("## EOF")};
    for (const QString& line : lines)
        f.write(line.toLatin1() + "\r\n");
}

QString UiFixture::savedLanguageLine() const
{
    QFile f(path(QStringLiteral("brindlewick.ini")));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("(no file)");
    // Splitting on '\n' leaves the '\r' on each line, which trimmed() removes. A file with fewer
    // than 5 lines gives an empty string, while a missing file gives "(no file)".
    const QList<QByteArray> lines = f.readAll().split('\n');
    return lines.size() > 4 ? QString::fromLatin1(lines[4]).trimmed() : QString();
}

void typeReceiverAddress(TForm1& window, const QString& host)
{
    // The Configure page is opened first so its editor is the one on screen.
    window.SB_configureClick();
    auto* editor = window.findChild<QLineEdit*>(QStringLiteral("LBEip"));
    // qFatal ends the whole test process, not only the current test.
    if (!editor)
        qFatal("no LBEip on the Configure page");
    // Selecting first makes the typed host replace the old address instead of being appended to
    // it.
    editor->selectAll();
    QTest::keyClicks(editor, host);
}

ModalDriver::ModalDriver()
{
    // The timer only fires while an event loop runs, which includes the loop inside a modal
    // exec().
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ModalDriver::poll);
    m_timer.start();
}

QStringList ModalDriver::messages() const
{
    QStringList texts;
    // Only message boxes count, in the order they appeared; other windows stay only in seen.
    for (const Seen& s : seen)
        if (s.kind == QLatin1String("message"))
            texts << s.text;
    return texts;
}

void ModalDriver::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    // Marked rather than remembered: the next box may reuse the address.
    if (!modal || !modal->isVisible() || modal->property("driven").toBool())
        return;
    modal->setProperty("driven", true);
    // A window shown again later (the program keeps its dialogs) is a new question.
    modal->installEventFilter(this);
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen.push_back({QStringLiteral("message"), box->windowTitle(), box->text(), box->icon()});
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        // Queued answers are used up one per box; with the queue empty the box gets the default.
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        // A queued button the box does not have falls back to Yes, then to Ok.
        QAbstractButton* button = answer != QMessageBox::NoButton ? box->button(answer) : nullptr;
        if (!button)
            button = box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes) : box->button(QMessageBox::Ok);
        // Clicked from the event loop, after exec() has started waiting.
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        return;
    }
    // Other modal windows are recorded by class name, with no text and NoIcon; with no otherWindow
    // handler set they are only recorded.
    seen.push_back({QString::fromLatin1(modal->metaObject()->className()), modal->windowTitle(), {}, {}});
    if (otherWindow)
        otherWindow(modal);
}

bool ModalDriver::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Hide) {
        watched->setProperty("driven", false);
        watched->removeEventFilter(this);
    }
    // The event always passes on to the window.
    return QObject::eventFilter(watched, event);
}
