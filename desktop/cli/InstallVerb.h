/*
 * Declares the install verb's usage and help text. The storage word is usb, hdd, cf or nfs, and
 * the --on-zero-blocks words are the ones the verb accepts. Per the help, an image whose files
 * read back as zeros is removed unless retry or ignore is chosen.
 */
#pragma once

#include "cli/Command.h"

// install IMAGE --device usb|hdd|cf|nfs --name NAME: the Multiboot page's
// installation of a firmware image file, after a storage scan.
class InstallVerb : public Command
{
public:
    QString name() const override { return QStringLiteral("install"); }
    QString arguments() const override
    {
        // This text also appears in every usage error the verb throws.
        return QStringLiteral("IMAGE --device usb|hdd|cf|nfs --name NAME [--no-default] [--vuzovoroz] "
                              "[--on-zero-blocks retry|ignore|abort]");
    }
    QString description() const override
    {
        return QStringLiteral(
            "Installs a firmware image file (.img: cramfs, or cramfs with a squashfs part) as the image NAME on the "
            "receiver's storage, after a storage scan: uploads it with the unpacking tools, unpacks it on the "
            "receiver, adapts it to start from storage and makes it the boot menu's default (unless --no-default). "
            "--vuzovoroz carries the running firmware's settings and the Advanced items of kxasc.ini over. Files "
            "of the new image that read back as zeros are reported; --on-zero-blocks says what then happens "
            "(abort by default: the image is removed). Asks first (--yes); on a DM7020 --yes also picks the lzma "
            "build of the squashfs module.");
    }
    // The verb reports that it opens its own session, since it scans in one scope and then
    // installs.
    bool opensOwnSession() const override { return true; }
    int execute(CliContext& context, const QStringList& arguments) override;
};
