#pragma once

#include "install/ImageInstall.h"

#include <QDialog>

class Locale;
class QPlainTextEdit;
class QPushButton;

// The install problem window: the files of a new image that read back as
// zeros, and the choice to install again (once), go on, or stop.
class TMemoWindForm : public QDialog
{
    Q_OBJECT

public:
    TMemoWindForm(const Locale& locale, QWidget& mainWindow);

    ImageInstall::Choice ask(const QString& imageName, const QStringList& lines, bool retryAllowed);

    QPlainTextEdit* Memo1;
    QPushButton* BitBtn3; // Retry
    QPushButton* BitBtn1; // Ignore
    QPushButton* BitBtn2; // Abort

public slots:
    // A choice is needed: Escape does not close it.
    void reject() override {}

protected:
    void showEvent(QShowEvent* event) override;

private:
    const Locale& m_locale;
    QWidget& m_main;
    ImageInstall::Choice m_choice = ImageInstall::Choice::Abort;
};
