#pragma once

#include "multiboot/BootMenuConfig.h"
#include "multiboot/MultibootPage.h"

#include <functional>
#include <optional>

class Locale;
class ReceiverSession;
class Ui;

// The storage scan behind the Multiboot page, inside an open session: reads
// the boot menu's configuration, installs the boot menu and its start-up hook
// when they are missing, mounts and measures each device of the profile and
// lists its images, then writes the configuration back. Also the boot menu's
// removal from the Configure page.
class MultibootScan
{
public:
    MultibootScan(ReceiverSession& session, const Locale& locale, MultibootPage& page);

    BootMenuConfig config;
    // The NFS mount's watchdog, and how long the shell then has to come back.
    int nfsWatchdogMs = 6000;
    int nfsInterruptMs = 3000;
    // A face without profiles (the command line on an address) takes the
    // NFS share the receiver's boot menu already uses when the profile names none.
    bool nfsFromConfig = false;
    // An image the scan makes the default when it lists it (a new image):
    // the configuration the scan writes names it, in one write.
    struct ImageRef
    {
        QString name;
        int device = -1;
    };
    std::optional<ImageRef> nextDefault;
    // Called whenever a lamp or label changed, so that a window can show it.
    std::function<void()> changed;

    // The scan. False when it ended early: the boot menu was declined or
    // could not be installed (the user was told).
    bool CHECK_DEVICES();

    // Takes the boot menu out of the receiver's flash again; the images stay.
    // Opens its own session. Returns whether it was removed (the user was told either way).
    bool SB_rimuoviKxProClick();

    // Writes the configuration with this default image (and the profile's
    // NFS share when it is ticked); throws Error when it did not arrive.
    void saveConfig(const QString& defaultImage);

    // Whether the receiver at host can use the NFS share server:/exportPath;
    // when not, the user is told why (both fields are needed, and the server
    // is a PC, not the receiver itself).
    static bool nfsShareUsable(Ui& ui, const Locale& locale, const QString& server, const QString& exportPath,
                               const QString& host);

    // Asks which device of the last scan takes a new image: its mount point,
    // empty when no device is present (the user was told) or when cancelled.
    static QString ScegliIlDevice(Ui& ui, const Locale& locale, const MultibootPage& page);

    // A free-space figure: "1.5 Gb free" or "512.0 Mb free" (1 Gb = 1024000 KB).
    static QString FloatFormat(const QString& kb, const Locale& locale);

private:
    using Device = MultibootPage::Device;

    bool installBootMenu();
    // Each installs the start-up hook and returns whether it did; a failure
    // has put the flash's own start-up back and told why in what.
    bool installDm7020Hook(QString& what);
    bool installFlashInitHook(QString& what);
    // The command line's share: the one the receiver's boot menu already uses.
    void takeNfsShareFromConfig();
    void probe(Device device);
    bool mountNfs();
    int CHECK_IMAGES(const QString& mountPoint, Device device);
    bool deviceSelected(Device device) const;
    void setDevice(Device device, MultibootPage::Lamp lamp, const QString& label);
    void notify();

    ReceiverSession& m_session;
    const Locale& m_locale;
    MultibootPage& m_page;
};
