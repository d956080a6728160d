/*
 * Wraps the designer form of a non-modal wait window. showWait() puts in the text, shows the
 * window and handles pending events so it paints while the caller keeps working. Stop clicks go
 * out as stopRequested, and the title is taken from the Locale at each show.
 */
#include "ui/TSimpleWaitForm.h"

#include "ui_TSimpleWaitForm.h"

#include "session/Locale.h"
#include "session/LocaleTexts.h"
#include "ui/WindowPlacement.h"

#include <QCoreApplication>

TSimpleWaitForm::TSimpleWaitForm(const Locale& locale, QWidget& mainWindow)
    : QDialog(&mainWindow), m_form(std::make_unique<Forms::Ui_TSimpleWaitForm>()), m_locale(locale), m_main(mainWindow)
{
    m_form->setupUi(this);
    // Fixed at the size the designer form gave it, so it can't be resized.
    setFixedSize(size());
    setModal(false);
    connect(m_form->SB_stop, &QPushButton::clicked, this, &TSimpleWaitForm::stopRequested);
}

void TSimpleWaitForm::setStopEnabled(bool on)
{
    m_form->SB_stop->setEnabled(on);
}

TSimpleWaitForm::~TSimpleWaitForm() = default;

QString TSimpleWaitForm::text() const
{
    return m_form->LBL_simplewait->text();
}

void TSimpleWaitForm::showWait(const QString& text)
{
    m_form->LBL_simplewait->setText(text);
    show();
    raise();
    // The caller goes on working without returning to the event loop.
    QCoreApplication::processEvents();
}

void TSimpleWaitForm::showEvent(QShowEvent* event)
{
    setWindowTitle(m_locale.GetStr(Txt::PleaseWait));
    centreOver(*this, m_main);
    QDialog::showEvent(event);
}
