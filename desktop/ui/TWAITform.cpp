/*
 * Wraps the designer form of a non-modal progress window. Its name editor, format list and OK
 * button stay hidden until chooseFormat() or askName() need them. Those two turn the same window
 * into a modal question: they hide the bar, show their widgets and connect OK to accept for that
 * exec only. Afterwards they hide everything again, bring the bar back and make the window
 * non-modal. The title captured from the form at construction is used whenever no title is given.
 */
#include "ui/TWAITform.h"

#include "ui_TWAITform.h"

#include "ui/WindowPlacement.h"

#include <QCoreApplication>

TWAITform::TWAITform(QWidget& mainWindow)
    : QDialog(&mainWindow), m_form(std::make_unique<Forms::Ui_TWAITform>()), m_main(mainWindow)
{
    m_form->setupUi(this);
    setFixedSize(size());
    setModal(false);
    // The designer form's title, kept before any call changes it.
    m_programTitle = windowTitle();
    connect(m_form->SB_stop, &QPushButton::clicked, this, &TWAITform::stopRequested);
    m_form->RGFormatusb->addItems({QStringLiteral("disc"), QStringLiteral("part1")});
    m_form->ImageNameEdit->hide();
    m_form->ImageNameOkButton->hide();
    m_form->RGFormatusb->hide();
}

TWAITform::~TWAITform() = default;

void TWAITform::setGA(int percent)
{
    // Both the bar and its label are clamped to 0..100: 130 shows "100 %", and -5 shows "0 %".
    m_form->GA->setValue(qBound(0, percent, 100));
    m_form->GALabel->setText(QString::number(qBound(0, percent, 100)) + QStringLiteral(" %"));
}

void TWAITform::setLBL1(const QString& text)
{
    m_form->LBL1->setText(text);
}

void TWAITform::showGA(bool on)
{
    m_form->GA->setVisible(on);
    m_form->GALabel->setVisible(on);
}

void TWAITform::setStopEnabled(bool on)
{
    m_form->SB_stop->setEnabled(on);
}

void TWAITform::showWait(const QString& title)
{
    setWindowTitle(title.isEmpty() ? m_programTitle : title);
    show();
    raise();
    activateWindow();
    // Events are handled here, so the window paints before the caller goes back to its work.
    QCoreApplication::processEvents();
}

std::optional<int> TWAITform::chooseFormat(const QString& prompt)
{
    setWindowTitle(m_programTitle);
    m_form->LBL1->setText(prompt);
    showGA(false);
    // The first item is preselected at every call, whatever was chosen last time.
    m_form->RGFormatusb->setCurrentIndex(0);
    m_form->RGFormatusb->show();
    m_form->ImageNameOkButton->show();
    m_form->ImageNameOkButton->setDefault(true);
    // Connected for this exec only and disconnected after it, so repeated calls don't stack
    // connections.
    const auto accept = connect(m_form->ImageNameOkButton, &QPushButton::clicked, this, &QDialog::accept);
    setModal(true);
    // Escape or closing the window rejects, which gives std::nullopt.
    const int answer = exec();
    setModal(false);
    disconnect(accept);
    m_form->RGFormatusb->hide();
    m_form->ImageNameOkButton->hide();
    showGA(true);
    if (answer != QDialog::Accepted)
        return std::nullopt;
    return m_form->RGFormatusb->currentIndex();
}

std::optional<QString> TWAITform::askName(const QString& title, const QString& label, const QString& name)
{
    setWindowTitle(title);
    m_form->LBL1->setText(label);
    showGA(false);
    m_form->ImageNameEdit->setText(name);
    m_form->ImageNameEdit->show();
    // The offered name is selected, so typing replaces it.
    m_form->ImageNameEdit->selectAll();
    m_form->ImageNameOkButton->show();
    m_form->ImageNameOkButton->setDefault(true);
    const auto accept = connect(m_form->ImageNameOkButton, &QPushButton::clicked, this, &QDialog::accept);
    setModal(true);
    m_form->ImageNameEdit->setFocus();
    const int answer = exec();
    setModal(false);
    disconnect(accept);
    m_form->ImageNameEdit->hide();
    m_form->ImageNameOkButton->hide();
    showGA(true);
    // Back to the program title after the question; chooseFormat sets it before instead.
    setWindowTitle(m_programTitle);
    if (answer != QDialog::Accepted)
        return std::nullopt;
    return m_form->ImageNameEdit->text();
}

void TWAITform::showEvent(QShowEvent* event)
{
    centreOver(*this, m_main);
    QDialog::showEvent(event);
    setFocus();
}
