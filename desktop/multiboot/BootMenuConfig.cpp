/*
 * Reads and writes the boot menu's kxpro.cfg in the flash's writable partition on the receiver.
 * Each read or write brackets itself with MountJffs2 and UMountJffs2. m_mountDepth lets a caller
 * hold an outer pair, so inner pairs only count up and down. Load_KxProCfg fills cfg and the two
 * flags and falls back to defaults; Save_KxProCfg fills the address fields and writes cfg back.
 * GetActiveImageName reads the running image's name from /imagename.
 */
#include "multiboot/BootMenuConfig.h"

#include "core/Error.h"
#include "core/SessionEnded.h"
#include "multiboot/ReceiverShell.h"
#include "session/ReceiverSession.h"

#include <QDir>
#include <QFile>

QString BootMenuConfig::kxProDir() const
{
    return m_session.KxProDir;
}

void BootMenuConfig::MountJffs2()
{
    // The partition is already mounted by an outer call, so only the depth grows.
    if (m_mountDepth > 0) {
        ++m_mountDepth;
        return;
    }
    // The writable partition is mtdblock 3 on a DM7020 and mtdblock 1 on other models.
    const QString device = m_session.identity().IsDM7020 ? QStringLiteral("/dev/mtdblock/3")
                                                         : QStringLiteral("/dev/mtdblock/1");
    m_session.RunCommand(QStringLiteral("mkdir -p /tmp/jf"));
    // The grep skips mount when /tmp/jf already appears in /proc/mounts, so no second mount stacks
    // on it.
    const int status = exitStatus(
        m_session, QStringLiteral("grep -q ' /tmp/jf ' /proc/mounts || mount -t jffs2 %1 /tmp/jf").arg(device));
    // No pause after it: mount returns once JFFS2 has scanned the partition.
    if (status != 0)
        throw Error(QStringLiteral("can't mount the receiver's flash partition %1 on /tmp/jf: mount ended with status %2")
                        .arg(device)
                        .arg(status));
    // The depth is set only after success, so a failed mount leaves it at 0.
    m_mountDepth = 1;
}

void BootMenuConfig::UMountJffs2()
{
    // Inner unmounts only count down; the real unmount happens at depth 1 or 0.
    if (m_mountDepth > 1) {
        --m_mountDepth;
        return;
    }
    // umount is repeated up to four times to peel off stacked mounts, and the first failing umount
    // ends the loop.
    m_mountDepth = 0;
    // rmdir, not rm -rf: with a mount left over the folder is the flash itself.
    m_session.RunCommand(
        QStringLiteral("for i in 1 2 3 4; do umount -f /tmp/jf 2>/dev/null || break; done; rmdir /tmp/jf"));
}

void BootMenuConfig::Load_KxProCfg()
{
    const QString host = m_session.profile().Host;
    MountJffs2();
    // The flags are reset before reading, so the result of an earlier load does not linger.
    KxProFound = false;
    KxProCfgBad = false;
    const QString dir = kxProDir();
    try {
        m_session.RunCommand(QStringLiteral("rm -f /tmp/kxpro; cp %1/kxpro /tmp/kxpro").arg(dir));
        // The size is measured on a copy in /tmp; a copy of MinKxProSize bytes or fewer counts as
        // no boot menu.
        KxProFound = remoteSize(m_session, QStringLiteral("/tmp/kxpro")) > MinKxProSize;
        try {
            // Deleting the copy is best effort: any failure except the session's end is ignored.
            m_session.ftp().FtpDelete(QStringLiteral("/tmp/kxpro"));
        } catch (const SessionEnded&) {
            throw;
        } catch (const Error&) {
        }
        if (KxProFound) {
            try {
                const QByteArray bytes = m_session.runAndFetch(
                    QStringLiteral("rm -f /tmp/kxcfg; cp %1/kxpro.cfg /tmp/kxcfg").arg(dir), QStringLiteral("/tmp/kxcfg"));
                cfg = KxProCfg::parse(bytes, host);
                KxProCfgBad = !cfg.versionOk();
            } catch (const SessionEnded&) {
                throw;
            } catch (const Error& e) {
                m_session.ui().KxDebug(e.message());
                KxProCfgBad = true;
            }
        }
    } catch (...) {
        // Whatever escapes, the partition is unmounted before the exception is passed on.
        UMountJffs2();
        throw;
    }
    UMountJffs2();
    // When the menu is missing or the file is bad, cfg becomes the defaults for this host, even if
    // a file was parsed.
    if (!KxProFound || KxProCfgBad)
        cfg = KxProCfg::defaults(host);
}

void BootMenuConfig::Save_KxProCfg(const QString& defaultImage, const std::optional<NfsShare>& nfs)
{
    // An empty name selects the flash's own image.
    cfg.DefaultImage = defaultImage.isEmpty() ? KxProCfg::flashImage() : defaultImage;
    cfg.NfsPath = nfs ? nfs->exportPath : QStringLiteral("no");
    cfg.NfsServerIp = nfs ? nfs->serverIp : QStringLiteral("no");
    cfg.ReceiverIp = m_session.profile().Host;
    const QByteArray bytes = cfg.text();

    MountJffs2();
    const QString target = kxProDir() + QStringLiteral("/kxpro.cfg");
    try {
        if (!putChecked(m_session, bytes, target))
            throw Error(QStringLiteral("can't write the boot menu's configuration %1: it did not arrive on the "
                                       "receiver (is the boot menu installed?)")
                            .arg(target));
    } catch (...) {
        UMountJffs2();
        throw;
    }
    UMountJffs2();
}

QString BootMenuConfig::GetActiveImageName()
{
    const QString local = QDir(m_session.TempFolder()).filePath(QStringLiteral("im"));
    QFile::remove(local);
    try {
        m_session.ftp().FtpGet(QStringLiteral("/imagename"), local);
    } catch (const SessionEnded&) {
        throw;
    } catch (const Error&) {
        // When /imagename can't be fetched, the flash's own image is taken as the running one.
        return KxProCfg::flashImage();
    }
    const QString name = ReceiverSession::firstLine(local);
    QFile::remove(local);
    return name;
}
