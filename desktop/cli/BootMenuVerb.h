#pragma once

#include "cli/Command.h"

#include <QImage>

// bootmenu preview: the boot menu's first screen as the receiver's TV shows
// it, drawn by the boot menu's own code, into a PNG file.
class BootMenuVerb : public Command
{
public:
    QString name() const override { return QStringLiteral("bootmenu"); }
    QString arguments() const override
    {
        return QStringLiteral("preview [--cfg FILE] [--model DM7000] [--kernel 2.4.20] --images [DEVICE:]NAME,... "
                              "--out FILE.png");
    }
    QString description() const override
    {
        return QStringLiteral("Draws the boot menu's first screen for these images (DEVICE: cf, usb, hdd or nfs; cf "
                              "when left out) with the settings of a kxpro.cfg (its defaults without one), as the "
                              "receiver of that model and kernel release shows it; transparent where the TV shows "
                              "its picture. Needs no receiver.");
    }
    bool needsReceiver() const override { return false; }
    int execute(CliContext&, const QStringList&) override { return 2; }
    int executeLocal(QTextStream& out, QTextStream& err, const QStringList& arguments) override;

    // The picture of the menu's first screen on a receiver of that model name
    // and kernel release; throws Error for bad arguments.
    static QImage preview(const QString& cfgPath, const QStringList& images, const QString& model = "DM7000",
                          const QString& kernel = "2.4.20");
};
