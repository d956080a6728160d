#pragma once

#include "core/DebugLog.h"

#include <QFlags>
#include <QString>

#include <array>

// Everything an operation asks of a person or shows goes through here: the
// windows implement it for the GUI, flags and prompts for the command line,
// and a script of answers for the tests.
class Ui
{
public:
    enum class Kind { Warning, Error, Information, Confirmation };
    // The system sound played before a dialog.
    enum class Sound { Ok, Error, Information };
    enum Button { NoButton = 0x0, Ok = 0x1, Cancel = 0x2, Yes = 0x4, No = 0x8 };
    Q_DECLARE_FLAGS(Buttons, Button)

    virtual ~Ui() = default;

    // Modal message with a beep first; returns the button chosen.
    virtual Button MyDlg(const QString& text, Kind kind, Sound sound, Buttons buttons) = 0;
    virtual void beep(Sound sound) = 0;
    // The main window's panels while a session runs (off: disabled, hourglass).
    virtual void Enable_All_Panels(bool on) = 0;
    // The small wait window: shown with a text, or closed.
    virtual void showSimpleWait(const QString& text) = 0;
    virtual void closeSimpleWait() = 0;
    // The progress window's bar GA (0..100) and message label LBL1.
    virtual void setGA(int percent) = 0;
    virtual void setLBL1(const QString& text) = 0;
    // The open and save dialogs: the chosen path, empty when cancelled.
    // filter is in the "Images (*.img *.nfi)" form. A face without dialogs
    // (the command line takes paths as arguments) picks nothing.
    virtual QString openFileDialog(const QString& title, const QString& folder, const QString& filter)
    {
        (void)title, (void)folder, (void)filter;
        return {};
    }
    virtual QString saveFileDialog(const QString& title, const QString& folder, const QString& name,
                                   const QString& filter)
    {
        (void)title, (void)folder, (void)name, (void)filter;
        return {};
    }
    // The storage chooser: one choice per device (CompactFlash, USB, hard
    // disk, NFS), offered where present is true. Returns the chosen mount
    // point ("/mnt/cf", "/mnt/usb", "/hdd", "/mnt/nfs"), empty when cancelled;
    // the command line names the device instead and picks nothing here.
    virtual QString chooseDevice(const QString& caption, const std::array<bool, 4>& present)
    {
        (void)caption, (void)present;
        return {};
    }
    // Diagnostic lines, the same for every face: to the "brindlewick.kxdebug"
    // logging category (see DebugLog), where the debug window and --verbose
    // show them.
    void KxDebug(const QString& text) { qCDebug(kxDebugLog).noquote() << text; }
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Ui::Buttons)
