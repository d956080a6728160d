#pragma once

#include "core/Ui.h"

class TDeviceForm;
class TForm1;
class TSimpleWaitForm;
class TWAITform;

// The windows' face of the operations: message boxes centred over the main
// window, the wait windows, the storage chooser and the main window's panels.
class QtUi : public Ui
{
public:
    QtUi(TForm1& main, TWAITform& waitForm, TSimpleWaitForm& simpleWaitForm, TDeviceForm& deviceForm);

    Button MyDlg(const QString& text, Kind kind, Sound sound, Buttons buttons) override;
    void beep(Sound sound) override;
    void Enable_All_Panels(bool on) override;
    void showSimpleWait(const QString& text) override;
    void closeSimpleWait() override;
    void setGA(int percent) override;
    void setLBL1(const QString& text) override;
    QString openFileDialog(const QString& title, const QString& folder, const QString& filter) override;
    QString saveFileDialog(const QString& title, const QString& folder, const QString& name,
                           const QString& filter) override;
    QString chooseDevice(const QString& caption, const std::array<bool, 4>& present) override;

private:
    TForm1& m_main;
    TWAITform& m_waitForm;
    TSimpleWaitForm& m_simpleWaitForm;
    TDeviceForm& m_deviceForm;
};
