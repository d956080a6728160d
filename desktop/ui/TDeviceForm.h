#pragma once

#include <QDialog>

#include <array>

class QPushButton;

// The storage chooser: a picture button per device (CompactFlash, USB, hard
// disk, NFS), usable where the device is present, and Cancel; centred over
// the main window. A device button closes it with that device chosen.
class TDeviceForm : public QDialog
{
    Q_OBJECT

public:
    explicit TDeviceForm(QWidget& mainWindow);

    // Shows the window modally: the chosen mount point, empty when cancelled.
    QString pick(const QString& caption, const std::array<bool, 4>& present);
    QString chosen() const { return m_chosen; }

    QPushButton* SpeedButton4; // CF
    QPushButton* SpeedButton1; // USB
    QPushButton* SpeedButton2; // HDD
    QPushButton* SpeedButton3; // NFS
    QPushButton* BitBtn1;      // Cancel

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget& m_main;
    QString m_chosen;
};
