#pragma once

#include "multiboot/KxProCfg.h"

#include <QString>

#include <optional>

class ReceiverSession;

// The boot menu's configuration on the receiver: kxpro.cfg beside the boot
// menu program in the flash's writable partition, reached by mounting that
// partition on /tmp/jf. Every operation needs an open session.
class BootMenuConfig
{
public:
    static constexpr qint64 MinKxProSize = 30000;
    static QString mountPoint() { return QStringLiteral("/tmp/jf"); }

    explicit BootMenuConfig(ReceiverSession& session) : m_session(session) {}

    KxProCfg cfg;
    // The boot menu program was found and is large enough to be one.
    bool KxProFound = false;
    // The configuration file could not be read, or is not version "2.0".
    bool KxProCfgBad = false;

    // Mounts the writable flash partition on /tmp/jf (once: a second mount
    // would stack on the first). Throws Error when it can't be mounted.
    // Calls nest: inside a pair (the scan holds one around its reads and its
    // write) the inner ones only count.
    void MountJffs2();
    // Unmounts it, stacked mounts included, and removes the then empty
    // mount point: a folder still mounted is never deleted.
    void UMountJffs2();

    // Reads kxpro.cfg into cfg and sets the two flags; the desktop's
    // defaults when the menu is missing or the file bad. Throws Error only
    // when the flash partition can't be mounted.
    void Load_KxProCfg();

    // The NFS share the boot menu mounts: export path and server address.
    struct NfsShare
    {
        QString exportPath;
        QString serverIp;
    };
    // Writes cfg with defaultImage as line 2, the share (none: "no") as
    // lines 6 and 7 and the profile's address as line 8, and checks that
    // the file arrived whole. Throws Error when it did not.
    void Save_KxProCfg(const QString& defaultImage, const std::optional<NfsShare>& nfs);

    // The name of the image the receiver runs; "FlashImage" for the flash's own.
    QString GetActiveImageName();

private:
    QString kxProDir() const;

    ReceiverSession& m_session;
    int m_mountDepth = 0;
};
