#include "ui/DebugWindow.h"

#include "ui_DebugWindow.h"

DebugWindow::DebugWindow(QWidget& mainWindow)
    : QDialog(&mainWindow), m_form(std::make_unique<Forms::Ui_DebugWindow>()), m_main(mainWindow)
{
    m_form->setupUi(this);
    setFixedSize(size());
}

DebugWindow::~DebugWindow() = default;

void DebugWindow::showEvent(QShowEvent* event)
{
    move(m_main.geometry().left(), m_main.frameGeometry().top() - frameGeometry().height());
    QDialog::showEvent(event);
}
