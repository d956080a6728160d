#pragma once

#include <QByteArray>

#include <optional>

// The sizes of a receiver's root and data partitions. Most receivers have
// the standard ones; a receiver can have bigger, and says so in /proc/mtd.
struct FlashLayout
{
    qint64 root = 6291456; // 0x600000
    qint64 data = 1835008; // 0x1C0000

    // From the text of /proc/mtd ("mtd0: 00600000 00020000 \"name\"" lines):
    // mtd0 is the root partition, mtd1 the data partition. Nothing when
    // either is missing or unreadable.
    static std::optional<FlashLayout> fromProcMtd(const QByteArray& text);
};
