#pragma once

#include "app/ProgramPlaces.h"

#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <functional>

class TForm1;

// A program folder of its own: two small locale files whose entries read
// "EN n" and "IT n" (entry 0 names the help folder), English help pages
// only, and empty settings.
class UiFixture
{
public:
    UiFixture();

    ProgramPlaces places() const;
    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    // A locale file whose entry n is "<prefix> n".
    void writeLocale(const QString& language, const QString& folderName, const QString& prefix) const;
    void writeIni(const QString& versionLine, int languageIndex) const;
    // The language index line of the saved brindlewick.ini.
    QString savedLanguageLine() const;

private:
    QTemporaryDir m_dir;
};

// Points the current profile at host as a user does: the Configure page,
// the address typed into its editor.
void typeReceiverAddress(TForm1& window, const QString& host);

// Answers whatever modal window comes up while the code under test waits in
// it, and records what it saw.
class ModalDriver : public QObject
{
public:
    struct Seen
    {
        QString kind; // "message" or the window's class name
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    ModalDriver();
    // The next message boxes are answered with these buttons in turn (Ok or
    // Yes when none is left); other windows by a handler.
    std::deque<QMessageBox::StandardButton> answers;
    std::function<void(QWidget*)> otherWindow;
    std::vector<Seen> seen;

    QStringList messages() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void poll();
    QTimer m_timer;
};
