#pragma once

#include "install/AdvancedCopyList.h"
#include "install/ImageFile.h"

#include <QStringList>

#include <functional>
#include <optional>

class Locale;
class MultibootPage;
class MultibootScan;
class ReceiverSession;

// Installs a firmware image file from the PC as a new image folder
// "<device>/kxpro/<name>" on the receiver's storage: asks, uploads the image
// and the unpacking tools, runs the unpacking script, adapts the image for
// its start from storage, carries the settings over, and makes it the
// default. Works on the storage scan the page shows (a scan comes first) and
// opens its own session. The face follows through the hooks.
class ImageInstall
{
public:
    ImageInstall(ReceiverSession& session, const Locale& locale, MultibootScan& scan, MultibootPage& page);

    // The four steps (preparation, upload, unpacking, finishing) and their icons.
    enum class Icon { Clear, Running, Done, Failed };
    std::function<void(int step, Icon icon)> setImageBitmap;
    // The percent display, and the kilobytes of the image sent so far.
    std::function<void(int percent)> MB_SetPercento;
    std::function<void(qint64 kb)> showTransferKb;
    // The hint line while the installation runs (empty: cleared).
    std::function<void(const QString& text)> showHint;
    // Where the image goes: a mount point of a present device, empty to stop.
    // Unset: the storage chooser.
    std::function<QString()> chooseDevice;
    // The name dialog: the text typed for proposal; nothing when it was closed.
    std::function<std::optional<QString>(const QString& proposal)> DialogNomeImmagine;
    // The install problem window over the files that read back as zeros.
    enum class Choice { Retry, Ignore, Abort };
    std::function<Choice(const QString& imageName, const QStringList& lines, bool retryAllowed)> problemWindow;
    // The VuzovOroz switch was turned off because the settings can't be read.
    std::function<void()> vuzovOrozTurnedOff;

    // Settings of the page: carry the settings over (with the Advanced
    // items), make the new image the default.
    bool vuzovOroz = true;
    QList<AdvancedCopyItem> advancedItems;
    bool makeDefault = true;
    // How long the unpacking may stay silent before it counts as hung.
    int scriptSilenceMs = 15 * 60 * 1000;
    int timerMs = 880;

    // The whole drop: true when the image was installed.
    bool DragDropPanel2FileDropped(const QString& file);

    // Why name can't be a new image's name; empty when it can.
    static QString nameProblem(const QString& name, const QStringList& images);

private:
    enum class Outcome { Installed, Failed, Retry };
    bool ask(const QString& file, const ImageFile& info, QString& device, QString& name);
    Outcome run(const QString& file, const ImageFile& info, const QString& device, const QString& name);
    void upload(const QString& file, const ImageFile& info, const QString& device, const QString& module);
    int unpack(const QString& device, const QString& name);
    void finish(const QString& device, const QString& name);
    void icon(int step, Icon icon);
    void percent(int value);

    ReceiverSession& m_session;
    const Locale& m_locale;
    MultibootScan& m_scan;
    MultibootPage& m_page;
    bool m_restartNeeded = false;
    int m_runningStep = 0;
};
