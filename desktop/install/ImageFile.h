#pragma once

#include <QString>

// What a file dropped on the Multiboot page holds, from its first bytes.
struct ImageFile
{
    enum class Kind {
        Unreadable,
        CramfsSquashfs, // firmware from 1.07 on: a squashfs part at 0x120000
        Cramfs,
        MultibootBackup,
        FlashBackup,
        Nfi, // a DM7020 image
        Unknown,
    };
    Kind kind = Kind::Unknown;
    qint64 size = 0;
    // The squashfs part's version (big-endian at 0x12001C and 0x12001E).
    int squashfsMajor = 0;
    int squashfsMinor = 0;
    // An NFI image's parts: the size field, the second stage, boot and root.
    quint32 nfiTotal = 0;
    quint32 nfiSecondStage = 0;
    quint32 nfiBoot = 0;
    quint32 nfiRoot = 0;

    static ImageFile recognise(const QString& path);

    // The image name rule: blanks and control characters trimmed, then every
    // character the receiver's shell or the boot menu could trip on becomes "-".
    static QString CheckString(const QString& text);
    // What the name dialog offers for a file: its name, 22 characters at most.
    static QString proposal(const QString& fileName);
};
