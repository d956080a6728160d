/*
 * Implements the Ui interface for the Qt windows by passing each call to the main window, a wait
 * window or the storage chooser given at construction, which it holds by reference without owning
 * them. MyDlg builds a modal message box over the main window. It maps the interface's button
 * flags to Qt standard buttons and maps the pressed one back. When the box is closed without a
 * button, it picks a fallback answer from the flags that were offered.
 */
#include "ui/QtUi.h"

#include "ui/TDeviceForm.h"
#include "ui/TForm1.h"
#include "ui/TSimpleWaitForm.h"
#include "ui/TWAITform.h"
#include "ui/WindowPlacement.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Centred once its size is known, which is only when it is shown.
class CentredMessageBox : public QMessageBox
{
public:
    // The owner is held by reference, so it must outlive the box; MyDlg makes the box on its stack
    // while the main window exists.
    CentredMessageBox(const QWidget& owner, QWidget* parent) : QMessageBox(parent), m_owner(owner) {}

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        centreOver(*this, m_owner);
    }

private:
    const QWidget& m_owner;
};

// Each of the four kinds gets a Qt icon; any other value falls through the switch to NoIcon.
QMessageBox::Icon iconOf(Ui::Kind kind)
{
    switch (kind) {
    case Ui::Kind::Warning:
        return QMessageBox::Warning;
    case Ui::Kind::Error:
        return QMessageBox::Critical;
    case Ui::Kind::Information:
        return QMessageBox::Information;
    case Ui::Kind::Confirmation:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

} // namespace

QtUi::QtUi(TForm1& main, TWAITform& waitForm, TSimpleWaitForm& simpleWaitForm, TDeviceForm& deviceForm)
    : m_main(main), m_waitForm(waitForm), m_simpleWaitForm(simpleWaitForm), m_deviceForm(deviceForm)
{
}

Ui::Button QtUi::MyDlg(const QString& text, Kind kind, Sound sound, Buttons buttons)
{
    beep(sound);
    CentredMessageBox box(m_main, &m_main);
    box.setWindowTitle(TForm1::applicationTitle());
    box.setIcon(iconOf(kind));
    // Texts can carry what a receiver or a web site sent: never markup.
    box.setTextFormat(Qt::PlainText);
    QString shown = text;
    // Carriage returns become line feeds, so a "\r\n" pair shows as two line breaks and a lone
    // "\r" as one.
    box.setText(shown.replace(QLatin1Char('\r'), QLatin1Char('\n')));

    // One table serves both directions: building the standard buttons from our flags, and turning
    // the pressed standard button back into ours.
    const std::pair<Button, QMessageBox::StandardButton> map[] = {
        {Yes, QMessageBox::Yes}, {No, QMessageBox::No}, {Ok, QMessageBox::Ok}, {Cancel, QMessageBox::Cancel}};
    QMessageBox::StandardButtons standard;
    for (const auto& [ours, theirs] : map)
        if (buttons.testFlag(ours))
            standard |= theirs;
    // When none of Yes, No, Ok or Cancel is set, the box still gets Ok so it can be dismissed.
    box.setStandardButtons(standard ? standard : QMessageBox::Ok);

    // exec returns the pressed standard button's value, which is then looked up in the same table.
    const auto chosen = QMessageBox::StandardButton(box.exec());
    for (const auto& [ours, theirs] : map)
        if (chosen == theirs)
            return ours;
    // Closed by the window's close button: the safe answer.
    if (buttons.testFlag(No))
        return No;
    // Example: Ok alone, closed by the title bar, gives NoButton; Yes | No gives No; Ok | Cancel
    // gives Cancel.
    return buttons.testFlag(Cancel) ? Cancel : NoButton;
}

void QtUi::beep(Sound)
{
    // The system has one beep for all three sounds here.
    QApplication::beep();
}

void QtUi::Enable_All_Panels(bool on)
{
    m_main.Enable_All_Panels(on);
}

void QtUi::showSimpleWait(const QString& text)
{
    m_simpleWaitForm.showWait(text);
}

void QtUi::closeSimpleWait()
{
    m_simpleWaitForm.hide();
}

void QtUi::setGA(int percent)
{
    m_waitForm.setGA(percent);
}

void QtUi::setLBL1(const QString& text)
{
    m_waitForm.setLBL1(text);
}

QString QtUi::openFileDialog(const QString& title, const QString& folder, const QString& filter)
{
    // QFileDialog returns an empty string when the user cancels, and that is passed straight back.
    return QFileDialog::getOpenFileName(&m_main, title, folder, filter);
}

QString QtUi::saveFileDialog(const QString& title, const QString& folder, const QString& name, const QString& filter)
{
    // The suggested name is joined onto the folder, so the dialog opens in that folder with the
    // name already filled in.
    return QFileDialog::getSaveFileName(&m_main, title, QDir(folder).filePath(name), filter);
}

QString QtUi::chooseDevice(const QString& caption, const std::array<bool, 4>& present)
{
    // present is read in the order CF, USB, HDD, NFS, as TDeviceForm::pick enables its buttons;
    // the result is a mount point, or empty when the user cancelled.
    return m_deviceForm.pick(caption, present);
}
