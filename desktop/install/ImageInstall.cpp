/*
 * Installs an image file dropped on the Multiboot page onto the receiver's storage, showing four
 * step icons and a percentage through optional callbacks. DragDropPanel2FileDropped recognises the
 * file and turns away every kind except the two cramfs ones. ask then gets a device and a checked
 * name. run uploads the helper payloads and the image, runs the unpacking script while watching
 * the interpreter's Install* fields, and ends with finish, which patches the image and rescans.
 * run may answer Retry, which repeats it inside the same session scope; a retry also sets
 * m_restartNeeded, which restarts the receiver once the scope has closed.
 */
#include "install/ImageInstall.h"

#include "core/Error.h"
#include "core/SessionEnded.h"
#include "core/ShellQuote.h"
#include "install/ImagePatching.h"
#include "install/VuzovOroz.h"
#include "multiboot/ImageOperations.h"
#include "multiboot/MultibootPage.h"
#include "multiboot/MultibootScan.h"
#include "multiboot/ReceiverShell.h"
#include "session/Locale.h"
#include "session/PayloadStore.h"
#include "session/ReceiverRestart.h"
#include "session/ReceiverSession.h"
#include "session/SessionScope.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int TextInstall = 26, TextUnknownFile = 27, TextInstalling = 35, TextInstalled = 73, TextNoStorage1 = 77,
              TextNoStorage2 = 80, TextLowSpace1 = 116, TextLowSpace2 = 117, TextNameTaken = 121,
              TextUnpackFailed = 122, TextFlashBackup1 = 189, TextFlashBackup2 = 190, TextCopyFailed1 = 263,
              TextCopyFailed2 = 264, TextUnreadable = 267, TextLzma = 296;
// Compared in ask with the device's free space in KB, and only for the USB and HDD mount points.
constexpr qint64 MinFreeKb = 20000;

QString oneDecimal(double value)
{
    // Follows the system locale, so 1.5 may be shown as "1,5".
    return QLocale::system().toString(value, 'f', 1);
}

} // namespace

ImageInstall::ImageInstall(ReceiverSession& session, const Locale& locale, MultibootScan& scan, MultibootPage& page)
    : m_session(session), m_locale(locale), m_scan(scan), m_page(page)
{
}

void ImageInstall::icon(int step, Icon state)
{
    // Remembered so that run's error handler can mark the step that was running when an Error
    // came.
    if (state == Icon::Running)
        m_runningStep = step;
    // Each callback is optional; without it nothing is shown and the install still runs.
    if (setImageBitmap)
        setImageBitmap(step, state);
}

void ImageInstall::percent(int value)
{
    if (MB_SetPercento)
        MB_SetPercento(std::min(100, value));
}

QString ImageInstall::nameProblem(const QString& name, const QStringList& images)
{
    // The unpacking script removes the folder of that name first: "" or "."
    // would be the whole image store.
    if (const QString problem = ImageOperations::nameProblem(name); !problem.isEmpty())
        return problem;
    // The name must come through CheckString unchanged: "my img" is refused, "my-img" passes.
    if (name != ImageFile::CheckString(name))
        return QStringLiteral("an image name can't hold blanks or any of !\"#$%&'()*+,/:<>?@[\\]^_");
    for (const QString& image : images)
        if (image.compare(name, Qt::CaseInsensitive) == 0)
            return QStringLiteral("taken");
    return {};
}

// ---- Recognition and questions ---------------------------------------------------

bool ImageInstall::DragDropPanel2FileDropped(const QString& file)
{
    Ui& ui = m_session.ui();
    // Every drop starts with clear icons and no pending restart.
    for (int step = 0; step < 4; ++step)
        icon(step, Icon::Clear);
    m_restartNeeded = false;
    const bool anyStorage = std::any_of(m_page.devices.begin(), m_page.devices.end(),
                                        [](const MultibootPage::DeviceState& d) { return d.present; });
    if (!anyStorage) {
        ui.MyDlg(m_locale.GetStr(TextNoStorage1) + u'\n' + m_locale.GetStr(TextNoStorage2), Ui::Kind::Error,
                 Ui::Sound::Error, Ui::Ok);
        return false;
    }
    const ImageFile info = ImageFile::recognise(file);
    const QString shown = QFileInfo(file).fileName();
    // Only Cramfs and CramfsSquashfs go on to ask; every other kind ends here with a message and
    // false.
    switch (info.kind) {
    case ImageFile::Kind::Unreadable:
        ui.MyDlg(m_locale.GetStr(TextUnreadable), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        return false;
    case ImageFile::Kind::FlashBackup:
        ui.MyDlg(u'"' + shown + QStringLiteral("\"\n") + m_locale.GetStr(TextFlashBackup1) + u'\n' +
                     m_locale.GetStr(TextFlashBackup2),
                 Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        return false;
    case ImageFile::Kind::Unknown:
        ui.MyDlg(u'"' + shown + QStringLiteral("\" ") + m_locale.GetStr(TextUnknownFile), Ui::Kind::Error,
                 Ui::Sound::Error, Ui::Ok);
        return false;
    case ImageFile::Kind::MultibootBackup:
        ui.MyDlg(u'"' + shown + QStringLiteral("\" is a multiboot backup: this version can't restore those yet."),
                 Ui::Kind::Information, Ui::Sound::Information, Ui::Ok);
        return false;
    case ImageFile::Kind::Nfi: {
        const QString question =
            m_locale.GetStr(TextInstall) + QStringLiteral(" \"") + shown + QStringLiteral("\"?\n\nDM7020 nfi image\n") +
            QStringLiteral("Image size :\t%1 Mb \n").arg(oneDecimal((double(info.nfiTotal) + 4) / 1048576)) +
            QStringLiteral("Secondstage :\t%1 Kb \n").arg(oneDecimal(double(info.nfiSecondStage) / 1024)) +
            QStringLiteral("Bootfs :\t\t%1 Mb \n").arg(oneDecimal(double(info.nfiBoot) / 1048576)) +
            QStringLiteral("Rootfs :\t\t%1 Mb \n").arg(oneDecimal(double(info.nfiRoot) / 1048576));
        // Even on Yes only a notice follows; this kind always returns false.
        if (ui.MyDlg(question, Ui::Kind::Confirmation, Ui::Sound::Information, Ui::Yes | Ui::No) == Ui::Yes)
            ui.MyDlg(QStringLiteral("DM7020 nfi images can't be installed by this version yet."),
                     Ui::Kind::Information, Ui::Sound::Information, Ui::Ok);
        return false;
    }
    case ImageFile::Kind::Cramfs:
    case ImageFile::Kind::CramfsSquashfs:
        break;
    }

    QString device, name;
    if (!ask(file, info, device, name))
        return false;
    if (showHint)
        showHint(m_locale.GetStr(TextInstalling) + QStringLiteral(" \"") + shown + u'"');
    m_session.interpreter().FlashWriteMode = false;
    icon(0, Icon::Running);
    Outcome outcome = Outcome::Failed;
    {
        // One session scope spans every retry of run. If it can't be opened, the outcome stays
        // Failed.
        SessionScope scope(m_session);
        if (scope.open()) {
            do
                outcome = run(file, info, device, name);
            while (outcome == Outcome::Retry);
        }
    }
    if (showHint)
        showHint({});
    // The restart waits until the scope is closed and the hint is cleared; only the retry path in
    // run sets the flag.
    if (m_restartNeeded)
        ReceiverRestart(m_session, m_locale).RIAVVIA();
    return outcome == Outcome::Installed;
}

bool ImageInstall::ask(const QString& file, const ImageFile& info, QString& device, QString& name)
{
    Ui& ui = m_session.ui();
    const QString kind = info.kind == ImageFile::Kind::Cramfs
                             ? QStringLiteral("(cramfs < 1.07 firmware)")
                             : QStringLiteral("(cramfs + squashfs > 1.07 firmware)\nSquashfs version: %1.%2")
                                   .arg(info.squashfsMajor)
                                   .arg(info.squashfsMinor);
    if (ui.MyDlg(m_locale.GetStr(TextInstall) + QStringLiteral(" \"") + QFileInfo(file).fileName() +
                     QStringLiteral("\"?\n") + kind,
                 Ui::Kind::Confirmation, Ui::Sound::Information, Ui::Yes | Ui::No) != Ui::Yes) {
        ui.KxDebug(QStringLiteral("WARN: Multiboot install aborted"));
        return false;
    }
    // chooseDevice, when set, replaces ScegliIlDevice; an empty answer means the user cancelled.
    device = chooseDevice ? chooseDevice() : MultibootScan::ScegliIlDevice(ui, m_locale, m_page);
    if (device.isEmpty())
        return false;
    // toLongLong gives 0 for text that isn't a number, so such a device counts as full and is
    // refused.
    const auto freeKb = [&](MultibootPage::Device d) { return m_page.devices[d].freeKb.toLongLong(); };
    if ((device == MultibootPage::mountPoint(MultibootPage::Usb) && freeKb(MultibootPage::Usb) < MinFreeKb) ||
        (device == MultibootPage::mountPoint(MultibootPage::Hdd) && freeKb(MultibootPage::Hdd) < MinFreeKb)) {
        ui.MyDlg(m_locale.GetStr(TextLowSpace1) + u'\n' + m_locale.GetStr(TextLowSpace2), Ui::Kind::Error,
                 Ui::Sound::Error, Ui::Ok);
        return false;
    }
    // Asks until a name passes or the dialog is cancelled; with no DialogNomeImmagine it counts as
    // cancelled at once. Each round offers the file's proposal again, not the name typed last. The
    // typed text is cleaned first, so "my img" goes on as "my-img".
    for (;;) {
        const std::optional<QString> typed =
            DialogNomeImmagine ? DialogNomeImmagine(ImageFile::proposal(QFileInfo(file).fileName())) : std::nullopt;
        if (!typed)
            return false;
        name = ImageFile::CheckString(*typed);
        const QString problem = nameProblem(name, m_page.LB_img);
        if (problem.isEmpty())
            return true;
        ui.MyDlg(problem == QLatin1String("taken") ? m_locale.GetStr(TextNameTaken) : problem, Ui::Kind::Warning,
                 Ui::Sound::Ok, Ui::Ok);
    }
}

// ---- The installation ------------------------------------------------------------

ImageInstall::Outcome ImageInstall::run(const QString& file, const ImageFile& info, const QString& device,
                                        const QString& name)
{
    Ui& ui = m_session.ui();
    // The image folder; it joins leftovers only once unpacking starts, because nothing creates it
    // before then.
    const QString dir = device + QStringLiteral("/kxpro/") + name;
    // What a failure leaves to remove: the work files, and the image folder
    // once the unpacking may have started it.
    QStringList leftovers = {device + QStringLiteral("/img"), device + QStringLiteral("/un"),
                             device + QStringLiteral("/unc"), device + QStringLiteral("/losetup"),
                             QStringLiteral("/tmp/kxcp"), QStringLiteral("/tmp/kxcp.err")};
    // A DM7020 mounts the squashfs part with a kernel module built elsewhere
    // for its kernel: without it nothing is touched.
    QString module;
    // The user's answer picks which module payload to use, and a missing one stops the install
    // before anything is uploaded.
    if (info.kind == ImageFile::Kind::CramfsSquashfs && m_session.identity().IsDM7020) {
        const bool lzma = ui.MyDlg(m_locale.GetStr(TextLzma), Ui::Kind::Confirmation, Ui::Sound::Information,
                                   Ui::Yes | Ui::No) == Ui::Yes;
        module = lzma ? QStringLiteral("SQUASHFSLKO") : QStringLiteral("SQUASHFSKO");
        if (!m_session.payloads().contains(module)) {
            icon(0, Icon::Failed);
            ui.MyDlg(QStringLiteral("can't install the image %1: the squashfs kernel module for the receiver is "
                                    "missing. Put it into %2 as %3.")
                         .arg(name, QDir::toNativeSeparators(m_session.payloads().folder()), module),
                     Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
            return Outcome::Failed;
        }
    }
    try {
        icon(0, Icon::Done);
        icon(1, Icon::Running);
        upload(file, info, device, module);
        icon(1, Icon::Done);
        icon(2, Icon::Running);
        leftovers << dir;
        const int result = unpack(device, name);
        // The cramfs-only script leaves the copy tool it did not need.
        m_session.RunCommand(QStringLiteral("rm -rf /tmp/kxcp.err /tmp/kxcp"));
        // 253 comes from a Retry choice in unpack. The script's processes are killed and the
        // squashfs mount is removed, then waitFor with a predicate that never holds pauses for 200
        // ms. run then answers Retry, and the do loop calls it again with the same file, device
        // and name.
        if (result == 253) {
            m_session.RunCommand(QStringLiteral("killall un unc kxcp rcS enigma"));
            m_session.RunCommand(QStringLiteral("umount /tmp/sqsh"));
            m_session.RunCommand(QStringLiteral("rm -rf /tmp/sqsh"));
            m_session.waitFor([] { return false; }, 200);
            for (int step = 0; step < 4; ++step)
                icon(step, Icon::Clear);
            m_restartNeeded = true;
            return Outcome::Retry;
        }
        // 254 also comes from an Abort in unpack, which has already typed the removal of the image
        // folder. The leftovers list is not used on this path.
        if (result == 254 || result == 255) {
            icon(2, Icon::Failed);
            ui.MyDlg(result == 254 ? m_locale.GetStr(TextCopyFailed1) + u'\n' + m_locale.GetStr(TextCopyFailed2)
                                   : m_locale.GetStr(TextUnpackFailed),
                     Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
            return Outcome::Failed;
        }
        finish(device, name);
        return Outcome::Installed;
    } catch (const SessionEnded&) {
        throw;
    } catch (const Error& e) {
        icon(m_runningStep, Icon::Failed);
        QStringList quoted;
        for (const QString& path : leftovers)
            quoted << shellQuote(path);
        // Each leftover is shell-quoted into one rm command; whether tidyUp succeeded picks which
        // message the user gets.
        const bool tidy = m_session.tidyUp(QStringLiteral("rm -rf ") + quoted.join(u' '));
        ui.MyDlg(QStringLiteral("can't install the image %1: %2\n%3")
                     .arg(name, e.message(),
                          tidy ? QStringLiteral("Nothing of it was left on the receiver.")
                               : QStringLiteral("Its files may still be on the receiver's storage: delete the "
                                                "image %1 there after the next scan.")
                                     .arg(name)),
                 Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        return Outcome::Failed;
    }
}

void ImageInstall::upload(const QString& file, const ImageFile& info, const QString& device, const QString& module)
{
    const bool squashfs = info.kind == ImageFile::Kind::CramfsSquashfs;
    // Only set for a squashfs image on a receiver whose identity reports IsDM7020; it is loaded
    // before any helper is sent.
    if (!module.isEmpty()) {
        m_session.UploadPayload(module, QStringLiteral("squashfs.ko"), QStringLiteral("/tmp/squashfs.ko"));
        m_session.RunCommand(QStringLiteral("insmod /tmp/squashfs.ko"));
    }
    const QString un = device + QStringLiteral("/un"), unc = device + QStringLiteral("/unc"),
                  losetup = device + QStringLiteral("/losetup");
    // UN unpacks squashfs images and UN2 cramfs-only ones; losetup is sent only for squashfs.
    m_session.UploadPayload(squashfs ? QStringLiteral("UN") : QStringLiteral("UN2"), QStringLiteral("un"), un);
    m_session.UploadPayload(QStringLiteral("UNC"), QStringLiteral("unc"), unc);
    if (squashfs)
        m_session.UploadPayload(QStringLiteral("LOSETUP"), QStringLiteral("losetup"), losetup);
    m_session.RunCommand(QStringLiteral("chmod 755 %1 %2 %3").arg(shellQuote(un), shellQuote(unc), shellQuote(losetup)));
    m_session.UploadPayload(QStringLiteral("KXCP"), QStringLiteral("kxcp"), QStringLiteral("/tmp/kxcp"));
    m_session.RunCommand(QStringLiteral("chmod 755 /tmp/kxcp"));
    m_session.RunCommand(QStringLiteral("mkdir %1").arg(shellQuote(device + QStringLiteral("/kxpro"))));

    percent(0);
    const QString img = device + QStringLiteral("/img");
    // The progress callback drives both the percentage and the KB counter.
    m_session.transfer(ReceiverSession::Direction::Put, file, img, info.size, QStringLiteral("send the image"),
                       [&](int value, qint64 done) {
                           percent(value);
                           if (showTransferKb)
                               showTransferKb(done / 1024);
                       });
    // The unpacking starts only from exactly the chosen file (the sizes were
    // compared by the transfer; a busybox without md5sum leaves that check alone).
    if (const auto sums = m_session.copyDiffers(file, img))
        throw Error(QStringLiteral("its copy on the receiver differs from %1 (checksum %2, expected %3)")
                        .arg(QFileInfo(file).fileName(), QString::fromLatin1(sums->first),
                             QString::fromLatin1(sums->second)));
}

// Runs the unpacking script until it ends; the interpreter's install result.
int ImageInstall::unpack(const QString& device, const QString& name)
{
    OutputInterpreter& out = m_session.interpreter();
    // Reset before the command is typed. The loop below only reacts to changes in these fields
    // that come while waitFor runs.
    out.InstallStep = 1;
    out.InstallResult = 0;
    out.InstallProgress = 0;
    m_session.TelnetString(QStringLiteral("%1 %2 %3")
                               .arg(shellQuote(device + QStringLiteral("/un")), shellQuote(QStringLiteral("kxpro/") + name), shellQuote(device)),
                           true);
    // Taken right after typing, so promptReached(scriptEnd) means the prompt that follows this
    // script.
    const qint64 scriptEnd = m_session.promptTarget();
    QTimer TaroccoTimer1;
    // Raises the progress by one on every tick, so the percentage keeps moving while the script
    // prints nothing; percent() caps it at 100.
    QObject::connect(&TaroccoTimer1, &QTimer::timeout, [&] { ++out.InstallProgress; });
    TaroccoTimer1.start(timerMs);

    bool problemsChecked = false;
    QElapsedTimer quiet;
    quiet.start();
    QString failure;
    while (out.InstallStep != 0) {
        const int step = out.InstallStep, result = out.InstallResult, progress = out.InstallProgress;
        // Waits up to a second for any change or for the prompt, so the checks below run at least
        // once a second.
        m_session.waitFor(
            [&] {
                return out.InstallStep != step || out.InstallResult != result || out.InstallProgress != progress ||
                       m_session.promptReached(scriptEnd);
            },
            1000);
        // Progress changes don't count as activity, because the timer itself makes them; otherwise
        // the silence limit could never be reached.
        if (out.InstallStep != step || out.InstallResult != result)
            quiet.restart();
        // Runs once, the first time the result reaches 2. If /tmp/kxcp.err holds more than 4
        // bytes, problemWindow decides what happens: Abort queues the removal of the image folder
        // and sets 254, Retry sets 253, and any other choice goes on. Without a problemWindow the
        // choice is Abort.
        if (out.InstallResult == 2 && !problemsChecked) {
            problemsChecked = true;
            try {
                if (remoteSize(m_session, QStringLiteral("/tmp/kxcp.err")) > 4) {
                    const QByteArray text = m_session.fetch(QStringLiteral("/tmp/kxcp.err"));
                    QStringList lines = QString::fromLatin1(text).split(u'\n', Qt::SkipEmptyParts);
                    m_session.ui().beep(Ui::Sound::Information);
                    const Choice choice =
                        problemWindow ? problemWindow(name, lines, !m_restartNeeded) : Choice::Abort;
                    if (choice == Choice::Abort) {
                        // Typed now, it runs once the script has ended.
                        m_session.RunCommand(QStringLiteral("rm -rf %1").arg(
                            shellQuote(device + QStringLiteral("/kxpro/") + name)));
                        out.InstallResult = 254;
                    } else if (choice == Choice::Retry) {
                        out.InstallResult = 253;
                    }
                }
            } catch (const SessionEnded&) {
                throw;
            } catch (const Error& e) {
                // A failure to read the problem list is only logged, and the install goes on.
                m_session.ui().KxDebug(e.message());
            }
            // Unless a choice ended the install, the result becomes 3 and the icons move to step
            // 3.
            if (out.InstallResult < 250) {
                out.InstallResult = 3;
                icon(2, Icon::Done);
                icon(3, Icon::Running);
            }
        }
        // A result of 250 or more leaves the loop without waiting for the step to return to 0.
        if (out.InstallResult >= 250)
            break;
        percent(out.InstallProgress);
        if (m_session.lost()) {
            failure = QStringLiteral("the connection to the receiver ended while the image was unpacked");
            break;
        }
        if (out.InstallStep != 0 && m_session.promptReached(scriptEnd)) {
            failure = QStringLiteral("the unpacking script ended before it was done");
            break;
        }
        if (quiet.elapsed() > scriptSilenceMs) {
            // The limit is shown in whole minutes: a scriptSilenceMs of 600000 reads "10 minutes".
            failure = QStringLiteral("the unpacking script has printed nothing for %1 minutes").arg(scriptSilenceMs / 60000);
            break;
        }
    }
    TaroccoTimer1.stop();
    // Cleared on every way out, so the fields no longer look like an install in progress.
    out.InstallStep = 0;
    if (!failure.isEmpty())
        throw Error(failure);
    // The script's own clean-up ends before anything else is typed.
    if (!m_session.waitFor([&] { return m_session.promptReached(scriptEnd); }, scriptSilenceMs))
        throw Error(QStringLiteral("the unpacking script did not end"));
    // Any value below 253 counts as success in run.
    return out.InstallResult;
}

// ---- Finishing -------------------------------------------------------------------

void ImageInstall::finish(const QString& device, const QString& name)
{
    const QString dir = device + QStringLiteral("/kxpro/") + name;
    OutputInterpreter& out = m_session.interpreter();
    VuzovOroz carryOver(m_session, m_locale);
    carryOver.progress = [&] { percent(out.InstallProgress); };
    // The precheck runs only when vuzovOroz is on; when it fails, the option is switched off for
    // this install and the callback is told.
    if (vuzovOroz && !carryOver.precheck()) {
        vuzovOroz = false;
        if (vuzovOrozTurnedOff)
            vuzovOrozTurnedOff();
    }
    percent(out.InstallProgress);
    ImagePatching patching(m_session);
    patching.installGo(dir);
    patching.writeImageName(dir, name);
    // Hooked only now, so progress updates follow rewriteRcs, not the first two patches.
    patching.lineWritten = [&] { percent(out.InstallProgress); };
    patching.rewriteRcs(dir, Installer::Img, device, vuzovOroz);
    percent(out.InstallProgress);
    if (vuzovOroz)
        carryOver.stage(dir, Installer::Img, false, advancedItems);
    // On a receiver whose identity reports IsDM7020, the squashfs module loaded in upload is
    // removed, and so are its files.
    if (m_session.identity().IsDM7020) {
        m_session.RunCommand(QStringLiteral("rmmod squashfs.ko"));
        m_session.RunCommand(QStringLiteral("rm -f /tmp/squashf*.ko"));
        patching.replaceReboot(dir);
    }
    percent(100);
    icon(3, Icon::Done);
    int deviceIndex = -1;
    // Stays -1 when the device is no known mount point; if several match, the last one wins.
    for (int d = 0; d < MultibootPage::DeviceCount; ++d)
        if (MultibootPage::mountPoint(MultibootPage::Device(d)) == device)
            deviceIndex = d;
    // The refreshing scan writes the boot menu's configuration anyway: with
    // the new default, when it is wanted.
    if (makeDefault)
        m_scan.nextDefault = MultibootScan::ImageRef{name, deviceIndex};
    // nextDefault is cleared whether the scan succeeds or throws, so a later scan can't pick it up
    // again.
    try {
        m_scan.CHECK_DEVICES();
    } catch (...) {
        m_scan.nextDefault.reset();
        throw;
    }
    m_scan.nextDefault.reset();
    // DefaultImageIndex counts from one: the image at index 2 is the default when it reads 3.
    const int index = m_page.indexOf(name, deviceIndex);
    if (index < 0)
        throw Error(QStringLiteral("the new image %1 is not on the receiver's storage").arg(name));
    if (makeDefault && m_page.DefaultImageIndex != index + 1)
        throw Error(QStringLiteral("the new image %1 could not be made the default").arg(name));
    m_session.ui().MyDlg(m_locale.GetStr(TextInstalled), Ui::Kind::Information, Ui::Sound::Ok, Ui::Ok);
}
