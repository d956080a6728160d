/*
 * Shows a modal language question over the main window when the stored settings' version text
 * differs from this program's. Picking an item loads that language into TForm1 at once. OK, or
 * closing the window, then applies it through applyLanguage() and accepts.
 */
#include "ui/TStartForm.h"

#include "ui_TStartForm.h"

#include "ui/TForm1.h"
#include "ui/WindowPlacement.h"

TStartForm::TStartForm(TForm1& main)
    : QDialog(&main), m_form(std::make_unique<Forms::Ui_TStartForm>()), m_main(main)
{
    m_form->setupUi(this);
    setFixedSize(size());
    connect(m_form->LinguaComboBox, &QComboBox::activated, this, [this](int index) { m_main.selectLanguage(index); });
    connect(m_form->SpeedButton1, &QPushButton::clicked, this, &TStartForm::SpeedButton1Click);
}

TStartForm::~TStartForm() = default;

bool TStartForm::needed(const QString& versionText)
{
    // Any difference counts: an empty text, an older version or a newer one alike.
    return versionText != ProgramSettings::version();
}

void TStartForm::askIfNeeded()
{
    if (needed(m_main.settings().versionText()))
        exec();
}

void TStartForm::showEvent(QShowEvent* event)
{
    setWindowTitle(TForm1::caption());
    m_form->LinguaComboBox->clear();
    m_form->LinguaComboBox->addItems(m_main.locale().languages());
    m_form->LinguaComboBox->setCurrentIndex(0);
    // Item 0 is preselected and loaded at each show, so the texts already match the list before
    // any pick.
    m_main.selectLanguage(0);
    centreOver(*this, m_main);
    QDialog::showEvent(event);
}

void TStartForm::SpeedButton1Click()
{
    m_main.applyLanguage();
    accept();
}

void TStartForm::reject()
{
    SpeedButton1Click();
}
