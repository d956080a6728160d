#pragma once

#include <QString>

class Locale;
class MultibootScan;
class ReceiverSession;
struct MultibootPage;

// The Multiboot page's operations on one listed image: make it (or the flash
// firmware) the default boot entry, rename, delete, measure it, give it a
// boot logo. Each runs inside a session the caller opened, on the indices of
// the page's last scan, and ends with a new scan when it changed the
// storage. Every name reaches the receiver's shell single-quoted.
class ImageOperations
{
public:
    ImageOperations(ReceiverSession& session, const Locale& locale, MultibootScan& scan, MultibootPage& page);

    static constexpr int MaxNameLength = 22;
    // Why name can't be an image folder's name; empty when it can.
    static QString nameProblem(const QString& name);

    // Index -1 is the flash firmware. Writes the configuration; throws Error.
    void makeDefault(int index);
    // False (the user was told) when newName is taken by another image or unusable.
    bool rename(int index, const QString& newName);
    // False (the user was told) for the running image; throws Error otherwise.
    bool remove(int index);
    // The image's size in KB on its file system; 0 when it can't be found.
    qint64 GetImageSize(int index);
    // False (the user was told) when the file is no MPEG still picture or was not sent.
    bool setLogo(int index, const QString& file);

private:
    QString checkedDir(int index) const;

    ReceiverSession& m_session;
    const Locale& m_locale;
    MultibootScan& m_scan;
    MultibootPage& m_page;
};
