/*
 * Declares the storage verb with its usage text, its help text and a true opensOwnSession;
 * StorageVerb.cpp parses the arguments and handles the receiver's storage.
 */
#pragma once

#include "cli/Command.h"

// storage mount usb|cf, storage format usb|cf --layout disc|part1: the
// Configure page's storage buttons.
class StorageVerb : public Command
{
public:
    QString name() const override { return QStringLiteral("storage"); }
    QString arguments() const override
    {
        // The bar between mount and format separates the two whole forms; the bars inside each
        // form separate the device and layout choices.
        return QStringLiteral("mount usb|cf | format usb|cf --layout disc|part1");
    }
    QString description() const override
    {
        return QStringLiteral("Mounts the receiver's USB stick or CompactFlash card and prints what was mounted and "
                              "its free KB, or erases and formats it as ext3 on the whole device (disc) or on one "
                              "partition (part1), then mounts it. Formatting asks first unless --yes is given.");
    }
    bool opensOwnSession() const override { return true; }
    int execute(CliContext& context, const QStringList& arguments) override;
};
