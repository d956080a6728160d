/*
 * Stages the running firmware's settings inside a freshly unpacked image so that the image's first
 * start takes them over. precheck only tests that the enigma configuration can be fetched. stage
 * uploads the data and merger payloads, copies the configuration as bin/SC_old with network lines
 * added where they apply, puts the other enigma files and satellites.xml in bin/SC_, and copies
 * the usable Advanced items to bin/SC_/to_c. Last it builds bin/SC_go on the PC from scGoScript
 * and uploads it; for OE images an rcS.d link starts that script.
 */
#include "install/VuzovOroz.h"

#include "core/Error.h"
#include "core/SessionEnded.h"
#include "core/ShellQuote.h"
#include "multiboot/BootMenuConfig.h"
#include "session/Locale.h"
#include "session/ReceiverSession.h"

#include <QDir>
#include <QFile>

namespace {

// These are the Locale string numbers of the three warning lines that precheck shows.
constexpr int TextNoConfig1 = 235, TextNoConfig2 = 236, TextNoConfig3 = 237;

// Ticked items the image can take; the others are named in skipped.
QList<AdvancedCopyItem> usable(const QList<AdvancedCopyItem>& items, const QString& dir, QStringList* skipped)
{
    // Unticked items are dropped silently. Ticked items that AdvancedCopyList::problem rejects go
    // to skipped as "path: reason"; the rest are returned ticked, under their copied() path.
    QList<AdvancedCopyItem> out;
    for (const AdvancedCopyItem& item : items) {
        if (!item.checked)
            continue;
        const QString why = AdvancedCopyList::problem(item.path, dir);
        if (why.isEmpty())
            out.append({AdvancedCopyList::copied(item.path), true});
        else if (skipped)
            *skipped << QStringLiteral("%1: %2").arg(item.path, why);
    }
    return out;
}

} // namespace

VuzovOroz::VuzovOroz(ReceiverSession& session, const Locale& locale) : m_session(session), m_locale(locale) {}

bool VuzovOroz::precheck()
{
    // The fetched copy only serves as a probe, and it is removed again after a successful fetch.
    const QString local = QDir(m_session.TempFolder()).filePath(QStringLiteral("cfg"));
    QFile::remove(local);
    try {
        // Through ftpStep: a transfer the user stopped ends the installation.
        m_session.ftpStep([&] { m_session.ftp().FtpGet(QStringLiteral("/var/tuxbox/config/enigma/config"), local); });
    } catch (const SessionEnded&) {
        throw;
    } catch (const Error& e) {
        // Any other failure counts as an unreadable configuration: the user is warned and precheck
        // returns false.
        m_session.ui().KxDebug(e.message());
        m_session.ui().MyDlg(m_locale.GetStr(TextNoConfig1) + u'\n' + m_locale.GetStr(TextNoConfig2) + u'\n' +
                                 m_locale.GetStr(TextNoConfig3) + u'\n',
                             Ui::Kind::Warning, Ui::Sound::Information, Ui::Ok);
        return false;
    }
    QFile::remove(local);
    return true;
}

QByteArray VuzovOroz::scGoScript(const QList<AdvancedCopyItem>& items, bool oeLines)
{
    QByteArray script;
    if (oeLines) {
        // OE start lines fill /etc/enigma from the image's defaults when it is absent. They then
        // remove the rcS.d link that stage creates, so SC_go runs from it at the first start only.
        script += "[ -e /etc/enigma ] || cp -R /usr/share/enigma/default /etc/enigma\n";
        script += "rm -f /etc/rcS.d/SZZsmartcopy\n";
    }
    for (const AdvancedCopyItem& item : items) {
        if (!item.checked)
            continue;
        const QString path = AdvancedCopyList::copied(item.path);
        // Each item is split at its last slash: "/etc/tuxbox/x.conf" gives the name "x.conf" and
        // the folder "/etc/tuxbox/". The copy line takes the staged file from /bin/SC_/to_c into
        // that folder. With no slash, lastIndexOf gives -1, so the name is the whole path and the
        // folder is empty.
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString name = path.mid(slash + 1), folder = path.left(slash + 1);
        script += ("cp -a /bin/SC_/to_c/" + shellQuote(name) + u' ' + shellQuote(folder)).toUtf8() + '\n';
    }
    // The merger runs last, after every item is in place, and only when it was staged.
    script += "[ -f /bin/SC_cfgmerge ] && /bin/SC_cfgmerge\n";
    return script;
}

void VuzovOroz::networkCarryOver(const QString& dir, Installer installer, bool oeImage)
{
    ImagePatching patching(m_session);
    if (!oeImage) {
        patching.NetworkLogic(dir);
        return;
    }
    // An OE image takes the network set-up only from an Nfi install; otherwise it keeps its own.
    if (installer != Installer::Nfi)
        return;
    const QString network = shellQuote(dir + QStringLiteral("/etc/network")), resolv = shellQuote(dir + QStringLiteral("/etc/resolv.conf"));
    // OE firmware has the live files under /etc. Otherwise they are read from the flash partition
    // mounted on /tmp/jf, which is unmounted after a failure as well as after success.
    if (m_session.identity().OeFirmware) {
        m_session.RunCommand(QStringLiteral("cp /etc/network/interfaces %1").arg(network));
        m_session.RunCommand(QStringLiteral("cp /etc/resolv.conf %1").arg(resolv));
        return;
    }
    BootMenuConfig flash(m_session);
    flash.MountJffs2();
    try {
        m_session.RunCommand(QStringLiteral("cp /tmp/jf/etc/network/interfaces %1").arg(network));
        m_session.RunCommand(QStringLiteral("cp /tmp/jf/etc/resolv.conf %1").arg(resolv));
    } catch (...) {
        flash.UMountJffs2();
        throw;
    }
    flash.UMountJffs2();
}

void VuzovOroz::stage(const QString& dir, Installer installer, bool oeImage, const QList<AdvancedCopyItem>& items)
{
    const auto step = [this] {
        if (progress)
            progress();
    };
    const QString bin = dir + QStringLiteral("/bin");
    const QString store = bin + QStringLiteral("/SC_");
    const bool dm7020 = m_session.identity().IsDM7020;

    m_session.UploadPayload(QStringLiteral("SCDATA"), QStringLiteral("SC_DATA"), bin + QStringLiteral("/SC_data"));
    m_session.UploadPayload(QStringLiteral("CFGMERGE"), QStringLiteral("SC_CFGMERGE"),
                            bin + QStringLiteral("/SC_cfgmerge"));
    m_session.RunCommand(QStringLiteral("chmod 755 %1").arg(shellQuote(bin + QStringLiteral("/SC_cfgmerge"))));
    m_session.RunCommand(QStringLiteral("mkdir %1").arg(shellQuote(store)));
    // SC_old must hold the copied configuration before NetworkLogic appends its lines to it, so
    // this copy comes first.
    m_session.RunCommand(
        QStringLiteral("cp /var/tuxbox/config/enigma/config %1").arg(shellQuote(bin + QStringLiteral("/SC_old"))));
    // Img installs, and restores of a non-OE image on a DM7020, append the network lines here. Nfi
    // installs do it through networkCarryOver below.
    if (installer == Installer::Img || (installer == Installer::Restore && !oeImage && dm7020))
        ImagePatching(m_session).NetworkLogic(dir);
    m_session.RunCommand(
        QStringLiteral("cp /var/tuxbox/config/enigma/* /var/tuxbox/config/enigma/*.* %1/").arg(shellQuote(store)));
    // config is already staged as SC_old, so its copy in the store is removed.
    m_session.RunCommand(QStringLiteral("rm -f %1").arg(shellQuote(store + QStringLiteral("/config"))));
    m_session.RunCommand(QStringLiteral("cp /var/etc/satellites.xml %1/").arg(shellQuote(store)));
    if (installer == Installer::Nfi)
        networkCarryOver(dir, installer, oeImage);
    step();

    // The OE start lines apply to OE images from Nfi installs, or from restores on a DM7020. The
    // rcS.d link below is created under the same condition.
    const bool oeLines = oeImage && (installer == Installer::Nfi || (installer == Installer::Restore && dm7020));
    if (oeLines)
        m_session.RunCommand(
            QStringLiteral("ln -sf /bin/SC_go %1").arg(shellQuote(dir + QStringLiteral("/etc/rcS.d/SZZsmartcopy"))));
    QStringList skipped;
    const QList<AdvancedCopyItem> copied = usable(items, dir, &skipped);
    if (!items.isEmpty())
        m_session.RunCommand(QStringLiteral("mkdir %1").arg(shellQuote(store + QStringLiteral("/to_c"))));
    for (const AdvancedCopyItem& item : copied) {
        // progress is called once before each item copy, in addition to the call after the first
        // block.
        step();
        m_session.RunCommand(QStringLiteral("cp -a %1 %2").arg(shellQuote(item.path), shellQuote(store + QStringLiteral("/to_c"))));
    }
    if (!skipped.isEmpty()) {
        for (const QString& line : skipped)
            m_session.ui().KxDebug(QStringLiteral("VuzovOroz leaves out %1").arg(line));
        m_session.ui().MyDlg(QStringLiteral("VuzovOroz leaves out these Advanced items:\n") + skipped.join(u'\n'),
                             Ui::Kind::Warning, Ui::Sound::Information, Ui::Ok);
    }

    const QString local = QDir(m_session.TempFolder()).filePath(QStringLiteral("SC_go"));
    QFile::remove(local);
    {
        QFile file(local);
        const QByteArray script = scGoScript(copied, oeLines);
        if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size() || !file.flush())
            throw Error(QStringLiteral("can't write %1: %2").arg(local, file.errorString()));
    }
    const QString remote = bin + QStringLiteral("/SC_go");
    m_session.ftpStep([&] { m_session.ftp().FtpPut(local, remote); });
    QFile::remove(local);
    m_session.RunCommand(QStringLiteral("chmod 755 %1").arg(shellQuote(remote)));
}
