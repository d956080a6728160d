/*
 * A non-modal dialog holding the diagnostic memo. While it is visible, a DebugLog feeds it each
 * logged line through append; hiding the dialog destroys that listener.
 */
#include "ui/DebugWindow.h"

#include "ui_DebugWindow.h"

#include <QShortcut>

DebugWindow::DebugWindow(QWidget& mainWindow)
    : QDialog(&mainWindow), m_form(std::make_unique<Forms::Ui_DebugWindow>()), m_main(mainWindow)
{
    m_form->setupUi(this);
    setFixedSize(size());
    setModal(false);
    // A long session must not grow the memo without end.
    m_form->Memo1->setMaximumBlockCount(10000);
    // F12 pressed while the dialog itself has focus hides it; toggle on the main window handles
    // the other direction.
    auto* close = new QShortcut(key(), this);
    connect(close, &QShortcut::activated, this, &QWidget::hide);
}

DebugWindow::~DebugWindow() = default;

void DebugWindow::toggle()
{
    setVisible(!isVisible());
}

QString DebugWindow::text() const
{
    return m_form->Memo1->toPlainText();
}

void DebugWindow::append(const QString& line)
{
    m_form->Memo1->appendPlainText(line);
}

void DebugWindow::showEvent(QShowEvent* event)
{
    // y is the main frame's top minus this dialog's frame height, so the two frames touch. x is
    // the main window's client left.
    move(m_main.geometry().left(), m_main.frameGeometry().top() - frameGeometry().height());
    // Created again on each show, because hideEvent resets it; no lines are appended while the
    // window is hidden.
    if (!m_log)
        m_log = std::make_unique<DebugLog>([this](const QString& line) { append(line); });
    QDialog::showEvent(event);
}

void DebugWindow::hideEvent(QHideEvent* event)
{
    m_log.reset();
    QDialog::hideEvent(event);
}
