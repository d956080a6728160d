/*
 * Builds the storage chooser's four device buttons with one helper lambda that gives each the same
 * sizes and makes a click store that device's mount point and accept. Cancel rejects. pick sets
 * the caption, enables buttons from the present flags and runs the dialog modally, then returns
 * the stored mount point, or an empty string when the dialog was not accepted.
 */
#include "ui/TDeviceForm.h"

#include "ui/Art.h"
#include "ui/WindowPlacement.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

TDeviceForm::TDeviceForm(QWidget& mainWindow) : QDialog(&mainWindow), m_main(mainWindow)
{
    setObjectName(QStringLiteral("TDeviceForm"));
    setModal(true);
    auto* devices = new QHBoxLayout;
    // point is captured as a pointer to a string literal, which lives for the whole program, so
    // the click handler can still read it long after construction.
    const auto deviceButton = [&](const char* name, const char* caption, const char* picture, const char* point) {
        auto* button = new QPushButton(Art::icon(picture), QString::fromLatin1(caption), this);
        button->setObjectName(QLatin1String(name));
        button->setIconSize(QSize(56, 56));
        button->setMinimumSize(96, 84);
        // Auto-default off, so Return does not pick whichever device button has focus.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, point] {
            m_chosen = QLatin1String(point);
            accept();
        });
        devices->addWidget(button);
        return button;
    };
    SpeedButton4 = deviceButton("SpeedButton4", "CF", Art::cfPicture, "/mnt/cf");
    SpeedButton1 = deviceButton("SpeedButton1", "USB", Art::usbPicture, "/mnt/usb");
    SpeedButton2 = deviceButton("SpeedButton2", "HDD", Art::hddPicture, "/hdd");
    SpeedButton3 = deviceButton("SpeedButton3", "NFS", Art::nfsPicture, "/mnt/nfs");

    BitBtn1 = new QPushButton(QStringLiteral("Cancel"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::reject);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(BitBtn1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(devices);
    layout->addLayout(bottom);
    // SetFixedSize keeps the dialog at its layout's size; the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString TDeviceForm::pick(const QString& caption, const std::array<bool, 4>& present)
{
    setWindowTitle(caption);
    m_chosen.clear();
    // present is read in the order CF, USB, HDD, NFS, and each flag enables or disables one
    // button.
    SpeedButton4->setEnabled(present[0]);
    SpeedButton1->setEnabled(present[1]);
    SpeedButton2->setEnabled(present[2]);
    SpeedButton3->setEnabled(present[3]);
    // A device button stores its point and then accepts, so any other result (Cancel, Escape, the
    // close button) gives an empty string.
    if (exec() != QDialog::Accepted)
        m_chosen.clear();
    return m_chosen;
}

void TDeviceForm::showEvent(QShowEvent* event)
{
    // adjustSize runs before centring, so centreOver works with the dialog's final size.
    adjustSize();
    centreOver(*this, m_main);
    QDialog::showEvent(event);
}
