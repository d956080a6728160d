#pragma once


#include <QDialog>

#include <memory>

class Locale;

namespace Forms {
class Ui_TSimpleWaitForm;
}

// The small wait window: one centred message, shown without blocking over
// the main window, and a Stop button that asks the running action to stop.
class TSimpleWaitForm : public QDialog
{
    Q_OBJECT

public:
    TSimpleWaitForm(const Locale& locale, QWidget& mainWindow);
    ~TSimpleWaitForm() override;

    // Shows text in the window, centred over the main window.
    void showWait(const QString& text);
    QString text() const;
    // Stop is usable while an action runs on the receiver.
    void setStopEnabled(bool on);

signals:
    void stopRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Forms::Ui_TSimpleWaitForm> m_form;
    const Locale& m_locale;
    QWidget& m_main;
};
