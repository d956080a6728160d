/*
 * Declares the flash verb's name, usage and help text. The image is a cramfs .img of at most 6
 * MiB, and a .kx2 backup is refused, as the help states.
 */
#pragma once

#include "cli/Command.h"

// flash IMAGE: writes a firmware image into the receiver's flash.
class FlashVerb : public Command
{
public:
    QString name() const override { return QStringLiteral("flash"); }
    QString arguments() const override { return QStringLiteral("IMAGE [--keep-ui-running]"); }
    QString description() const override
    {
        return QStringLiteral(
            "Writes the firmware image IMAGE (.img, cramfs, at most 6 MiB) into the receiver's flash, verifies every "
            "block and restarts the receiver. The receiver's user interface is stopped first; with "
            "--keep-ui-running it keeps running and shows a message on the TV. A flash backup (.kx2) is refused "
            "here. Asks first unless --yes is given.");
    }
    // The verb reports that it opens its own session, as restarting verbs do.
    bool opensOwnSession() const override { return true; }
    int execute(CliContext& context, const QStringList& arguments) override;
};
