/*
 * Declares the multiboot verb's usage line, which lists each sub-verb with its arguments, and its
 * help text. The usage line also appears in every usage error the verb throws. Per the help, an
 * image is named NAME or DEVICE:NAME, and the scan may install a missing boot menu after asking.
 */
#pragma once

#include "cli/Command.h"

// multiboot scan|default|rename|delete|size|logo|nfs|remove-menu: the
// Multiboot page's scan and image operations, and the Configure page's boot
// menu removal. Every verb but remove-menu scans first, as the page does.
class MultibootVerb : public Command
{
public:
    QString name() const override { return QStringLiteral("multiboot"); }
    QString arguments() const override
    {
        return QStringLiteral("scan | default NAME|FlashImage | rename NAME NEW | delete NAME | size NAME | "
                              "logo NAME FILE | nfs on --server IP --export PATH | nfs off | remove-menu");
    }
    QString description() const override
    {
        return QStringLiteral(
            "Scans the receiver's storage (CompactFlash, USB stick, hard disk, and the NFS share when the profile "
            "has one): prints each device with its state and free KB, then each image as DEVICE NAME with its "
            "\"default\" and \"running\" marks. The scan installs the boot menu when it is missing, after asking "
            "(--yes). The other verbs work on an image of that scan, named NAME or DEVICE:NAME: make it the "
            "default boot entry, rename it, delete it (asks first), print its size, send it a boot logo (an MPEG "
            "still picture). nfs on|off uses an NFS share or stops using it; remove-menu takes the boot menu out "
            "of the receiver's flash (asks first).");
    }
    // The verb reports that it opens its own session, since execute changes the profile and asks
    // before opening its session scope.
    bool opensOwnSession() const override { return true; }
    int execute(CliContext& context, const QStringList& arguments) override;
};
