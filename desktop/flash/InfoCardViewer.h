#pragma once

#include <QString>

// The info card window as the backup reader drives it; the card window
// implements it. Without one, a card is unpacked but shown nowhere.
class InfoCardViewer
{
public:
    virtual ~InfoCardViewer() = default;

    // Shows the card whose entries ("bkinfos", "bkimage", "bksound",
    // "bksoundx", "bklink") lie in folder, for viewing, with its OK button
    // hidden, and returns at once: the image is still being read.
    virtual void showCard(const QString& folder, const QString& displayName) = 0;
    virtual void hideWaitLabel() = 0;
    // The backup can't be used: the card goes away with it.
    virtual void closeCard() = 0;
    // Shows the OK button and returns once the user has closed the card (at
    // once when it was never shown).
    virtual void waitClosed() = 0;
};
