/*
 * Carries out the Multiboot page's per-image actions against the receiver over an open session:
 * picking the default boot entry, renaming, deleting, sizing an image and sending it a boot logo.
 * Each action turns a list index from the page's last scan into an image folder through the page,
 * and refuses a folder name that could reach beyond one image before passing the path to a shell
 * command. The page's lists and indices are changed in place. Actions that rename or delete
 * rewrite the boot configuration through MultibootScan and then rescan, which rebuilds the page
 * from the receiver.
 */
#include "multiboot/ImageOperations.h"

#include "core/Error.h"
#include "core/SessionEnded.h"
#include "core/ShellQuote.h"
#include "multiboot/MultibootScan.h"
#include "multiboot/ReceiverShell.h"
#include "session/Locale.h"
#include "session/ReceiverSession.h"

#include <QFile>

namespace {

// Indices into the locale's string table, each passed to GetStr for a dialog's text.
constexpr int TextRunning1 = 81, TextRunning2 = 82, TextRunning3 = 83, TextNameTaken = 121, TextNotMpeg = 230,
              TextLogoSent = 231, TextLogoFailed = 232;

} // namespace

ImageOperations::ImageOperations(ReceiverSession& session, const Locale& locale, MultibootScan& scan,
                                 MultibootPage& page)
    : m_session(session), m_locale(locale), m_scan(scan), m_page(page)
{
}

namespace {

// Why mv and rm -rf may not be given the folder of an image of this name:
// it would name the multiboot folder itself, its parent, or another place.
QString unsafeName(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("an image name can't be empty");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("\"%1\" names a folder's place, not an image").arg(name);
    for (const QChar c : name) {
        if (c == QLatin1Char('/'))
            return QStringLiteral("an image name can't hold \"/\"");
        // Rejects code points below 32 and DEL (127), which covers tab, line feed and carriage
        // return.
        if (c.unicode() < 32 || c.unicode() == 127)
            return QStringLiteral("an image name can't hold control characters");
    }
    return {};
}

} // namespace

// Checks in this order: the shell checks, then the length, then the character range. For example,
// a 23-character name fails on length, "é" (code 233) passes, and "€" (code 8364) fails because it
// is above 255.
QString ImageOperations::nameProblem(const QString& name)
{
    if (QString problem = unsafeName(name); !problem.isEmpty())
        return problem;
    if (name.size() > MaxNameLength)
        return QStringLiteral("an image name has at most %1 characters").arg(MaxNameLength);
    for (const QChar c : name)
        if (c.unicode() > 255)
            return QStringLiteral("an image name can't hold \"%1\": the receiver has no such character").arg(c);
    return {};
}

// The image's folder, once its name is one that mv and rm -rf may be given.
QString ImageOperations::checkedDir(int index) const
{
    // The message counts from one, so index 0 is reported as "image number 1".
    if (index < 0 || index >= m_page.LB_img.size())
        throw Error(QStringLiteral("can't find image number %1 in the last scan").arg(index + 1));
    const QString name = m_page.LB_img[index];
    if (const QString problem = unsafeName(name); !problem.isEmpty())
        throw Error(QStringLiteral("can't work on the image \"%1\": %2").arg(name, problem));
    return m_page.imageDir(index);
}

void ImageOperations::makeDefault(int index)
{
    // Index -1 names the flash firmware and gets the DefaultImageIndex 0. Index 2 names LB_img[2]
    // and gets the DefaultImageIndex 3, following the page's rule of n meaning item n - 1.
    const QString name = index < 0 ? KxProCfg::flashImage() : m_page.LB_img.value(index);
    if (index >= m_page.LB_img.size() || name.isEmpty())
        throw Error(QStringLiteral("can't find image number %1 in the last scan").arg(index + 1));
    m_page.DefaultImageIndex = index + 1;
    m_scan.saveConfig(name);
}

bool ImageOperations::rename(int index, const QString& newName)
{
    Ui& ui = m_session.ui();
    // The current folder is checked first, so an image whose present name is unusable throws
    // before the new name is looked at.
    const QString from = checkedDir(index);
    if (const QString problem = nameProblem(newName); !problem.isEmpty()) {
        ui.MyDlg(QStringLiteral("The image can't be renamed: %1.").arg(problem), Ui::Kind::Warning, Ui::Sound::Ok,
                 Ui::Ok);
        return false;
    }
    // Finding the same index means the image already has this name, so nothing on the receiver
    // changes and the call reports success.
    const int other = m_page.indexOf(newName);
    if (other >= 0 && other != index) {
        ui.MyDlg(m_locale.GetStr(TextNameTaken), Ui::Kind::Warning, Ui::Sound::Ok, Ui::Ok);
        return false;
    }
    if (other == index)
        return true;
    // The new folder stays on the device that holds the image, under the same kxpro folder.
    const QString to = m_page.GetDevice(index) + QStringLiteral("/kxpro/") + newName;
    // mv into an existing folder would move the image inside it.
    if (exitStatus(m_session, QStringLiteral("[ ! -e %2 ] && mv %1 %2").arg(shellQuote(from), shellQuote(to))) != 0)
        throw Error(QStringLiteral("can't rename %1 to %2: the receiver's mv failed").arg(from, to));
    // The imagename file inside the moved folder gets the new name, written as a single line.
    m_session.RunCommand(
        QStringLiteral("printf '%s\\n' %1 > %2/imagename").arg(shellQuote(newName), shellQuote(to)));
    // This must be read before LB_img changes, so that the configuration written next names the
    // image by its new name.
    const bool wasDefault = index + 1 == m_page.DefaultImageIndex;
    m_page.LB_img[index] = newName;
    if (wasDefault)
        m_scan.saveConfig(newName);
    // The rescan rebuilds LB_img and the indices from the receiver, replacing the in-place edit
    // above.
    m_scan.CHECK_DEVICES();
    return true;
}

bool ImageOperations::remove(int index)
{
    Ui& ui = m_session.ui();
    const QString dir = checkedDir(index);
    // RunningImageIndex follows the same rule as DefaultImageIndex (n means item n - 1), so it is
    // compared with index + 1.
    if (m_page.RunningImageIndex == index + 1) {
        ui.MyDlg(m_locale.GetStr(TextRunning1) + QLatin1Char('\n') + m_locale.GetStr(TextRunning2) +
                     QStringLiteral("\n\n") + m_locale.GetStr(TextRunning3),
                 Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        return false;
    }
    // The permissions are opened up first, so that rm -rf can reach entries that would otherwise
    // be write-protected.
    m_session.RunCommand(QStringLiteral("chmod -R 777 %1").arg(shellQuote(dir)));
    m_session.RunCommand(QStringLiteral("rm -rf %1").arg(shellQuote(dir)));
    // The test only checks that the folder no longer exists; the steps after it run whether or not
    // it is gone.
    const bool gone = exitStatus(m_session, QStringLiteral("[ ! -e %1 ]").arg(shellQuote(dir))) == 0;
    m_page.LB_img.removeAt(index);
    // The default falls back to the flash firmware whichever image was removed, and the
    // configuration is written to match. This happens before the error below, so the page and the
    // configuration are brought up to date even when rm left something behind.
    m_page.DefaultImageIndex = 0;
    m_scan.saveConfig(KxProCfg::flashImage());
    m_scan.CHECK_DEVICES();
    if (!gone)
        throw Error(QStringLiteral("can't delete %1: the receiver's rm left some of it").arg(dir));
    return true;
}

qint64 ImageOperations::GetImageSize(int index)
{
    const QString dir = checkedDir(index);
    // set -- splits du's output into words, so $1 is the size in KB without the path that follows
    // it.
    m_session.RunCommand(QStringLiteral("set -- $(du -xs %1); echo $1 > /tmp/rc").arg(shellQuote(dir)));
    qint64 kb = 0;
    // A digit and the line feed: an image of under 10 KB has a size too.
    if (remoteSize(m_session, QStringLiteral("/tmp/rc")) >= 2) {
        // A failed fetch is only logged and the size stays 0; a session that ended is passed up to
        // the caller.
        try {
            kb = m_session.fetch(QStringLiteral("/tmp/rc")).trimmed().toLongLong();
        } catch (const SessionEnded&) {
            throw;
        } catch (const Error& e) {
            m_session.ui().KxDebug(e.message());
        }
    }
    // The temporary result file is removed whether or not the size was read.
    m_session.RunCommand(QStringLiteral("rm -f /tmp/rc"));
    return kb;
}

bool ImageOperations::setLogo(int index, const QString& file)
{
    Ui& ui = m_session.ui();
    QFile in(file);
    // A file that can't be opened, or that is shorter than four bytes, gives a head that can't
    // match, so it is refused the same way as a wrong header.
    const QByteArray head = in.open(QIODevice::ReadOnly) ? in.read(4) : QByteArray();
    if (head != QByteArray("\x00\x00\x01\xB3", 4)) {
        ui.MyDlg(m_locale.GetStr(TextNotMpeg), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        return false;
    }
    // mkdir -p creates any missing folders along root/platform/kernel inside the image, and does
    // nothing when they already exist.
    const QString folder = checkedDir(index) + QStringLiteral("/root/platform/kernel");
    try {
        m_session.RunCommand(QStringLiteral("mkdir -p %1").arg(shellQuote(folder)));
        m_session.ftpStep([&] { m_session.ftp().FtpPut(file, folder + QStringLiteral("/bild")); });
        // The size on the receiver is compared with the local file's size; any difference counts
        // as a transfer that did not arrive whole.
        if (remoteSize(m_session, folder + QStringLiteral("/bild")) != in.size())
            throw Error(QStringLiteral("can't send the boot logo: it did not arrive whole"));
    } catch (const SessionEnded&) {
        throw;
    } catch (const Error& e) {
        ui.KxDebug(e.message());
        ui.MyDlg(m_locale.GetStr(TextLogoFailed), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        return false;
    }
    ui.MyDlg(m_locale.GetStr(TextLogoSent), Ui::Kind::Information, Ui::Sound::Ok, Ui::Ok);
    return true;
}
