#pragma once

#include "install/AdvancedCopyList.h"
#include "install/ImagePatching.h"

#include <functional>

class Locale;
class ReceiverSession;

// Carries the running firmware's settings into an image being installed:
// stages the old configuration, channel lists and satellites, the key list
// and the merger in <dir>/bin, and a start script /bin/SC_go that puts them
// in place at the image's first start. The extra items of Advanced VuzovOroz
// are copied along.
class VuzovOroz
{
public:
    VuzovOroz(ReceiverSession& session, const Locale& locale);

    // Whether the running firmware's configuration can be read. When not, the
    // user is told that this installation goes on without it.
    bool precheck();

    // The start script: for an OE image its own first lines, then one copy
    // line per usable ticked item, then the merger. Items are paths on the receiver.
    static QByteArray scGoScript(const QList<AdvancedCopyItem>& items, bool oeLines);

    // Stages into the image directory dir. oeImage: the image starts enigma
    // through a script of its own. progress is called between the steps.
    void stage(const QString& dir, Installer installer, bool oeImage, const QList<AdvancedCopyItem>& items);

    std::function<void()> progress;

private:
    void networkCarryOver(const QString& dir, Installer installer, bool oeImage);

    ReceiverSession& m_session;
    const Locale& m_locale;
};
