#pragma once


#include <QDialog>

#include <memory>

class TForm1;

namespace Forms {
class Ui_TStartForm;
}

// Asks for the language on the first start, or when the settings were
// written by another version.
class TStartForm : public QDialog
{
    Q_OBJECT

public:
    explicit TStartForm(TForm1& main);
    ~TStartForm() override;

    // Whether settings of this version text need the question.
    static bool needed(const QString& versionText);
    // Shows the window modally when the settings read at start-up need it.
    void askIfNeeded();

    void SpeedButton1Click();

protected:
    void showEvent(QShowEvent* event) override;
    // Closing the window takes the shown language, as OK does, so the list
    // and the loaded texts never disagree.
    void reject() override;

private:
    std::unique_ptr<Forms::Ui_TStartForm> m_form;
    TForm1& m_main;
};
