#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class ReceiverSession;

// Which installer unpacked the image: each adapts it in its own way.
enum class Installer { Img, Nfi, Restore };

// Adapts an image unpacked into an image directory on the receiver's storage
// ("<device>/kxpro/<name>", no trailing slash) so that the boot menu can
// start it from there. The text transforms are pure; the members run them on
// the receiver's files through the session. Every path and name reaches the
// shell quoted; a failed transfer throws Error.
class ImagePatching
{
public:
    explicit ImagePatching(ReceiverSession& session);

    // ---- The transforms ----

    // fstab without the flash's and the storage's own lines, then the
    // receiver's storage mounted where the images expect it.
    static QByteArray fstabRewrite(const QByteArray& fstab);
    // "192.168.0.1" -> "c0a80001"; nothing when text is not a dotted IPv4
    // address (trailing text after the last number's three digits is ignored).
    static std::optional<QString> ConvertToHexAddr(const QString& text);
    // The enigma configuration lines that carry the receiver's network set-up
    // (its interfaces file followed by resolv.conf) into a new image.
    static QStringList networkLines(const QByteArray& interfacesAndResolv);

    struct RcsRules
    {
        bool vuzovOroz = false;      // insert the settings carry-over hook
        bool dropFlashLines = false; // the flash mount and the boot logo
        bool nfs = false;            // the network is the NFS root's: keep it up
        bool dm7020Model = false;    // a DM7020 starts as a DM7000 image expects
    };
    static RcsRules rcsRules(Installer installer, const QString& device, bool vuzovOroz, bool isDm7020);
    // The image's start script for its start from storage. lineWritten is
    // called after each line (the installers' progress).
    static QByteArray rcsRewrite(const QByteArray& rcs, const RcsRules& rules,
                                 const std::function<void()>& lineWritten = {});

    // ---- On the receiver ----

    void FSTAB_Patch(const QString& dir);
    void HDD_Patch_OE(const QString& dir);
    // Appends the network set-up to <dir>/bin/SC_old; on a DM7020 with OE
    // firmware only. Ends quietly when the set-up can't be read.
    void NetworkLogic(const QString& dir);
    // Rewrites <dir>/etc/init.d/rcS: beside it first, checked, then moved over it.
    void rewriteRcs(const QString& dir, Installer installer, const QString& device, bool vuzovOroz);
    void writeImageName(const QString& dir, const QString& name);
    void installGo(const QString& dir);
    // On a DM7020 the image's reboot and halt become the receiver's own restart.
    void replaceReboot(const QString& dir);
    // An OE image starts enigma through a script of its own.
    bool isOeImage(const QString& dir);

    std::function<void()> lineWritten;

private:
    ReceiverSession& m_session;
};
