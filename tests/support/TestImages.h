#pragma once

#include "support/SeededBytes.h"

#include <QByteArray>

// seededBytes as a QByteArray.
inline QByteArray seededData(qsizetype n, unsigned seed)
{
    return QByteArray::fromStdString(seededBytes(std::size_t(n), seed));
}

// A flash image the desktop program takes for cramfs: the magic and the
// signature in the header, seeded bytes for the rest.
inline QByteArray cramfsImage(qsizetype size, unsigned seed)
{
    QByteArray image = seededData(size, seed);
    image.replace(0, 32, QByteArray("\x28\xcd\x3d\x45", 4) + QByteArray(12, '\0') + "Compressed ROMFS");
    return image;
}

// A partition dump as it comes from a receiver: mostly packed file data
// (random to a compressor), some plain text, erased flash (0xFF) at the end.
inline QByteArray dumpLike(qsizetype size, unsigned seed)
{
    QByteArray b = seededData(size * 5 / 8, seed);
    while (b.size() < size * 6 / 8)
        b += "root:x:0:0:root:/root:/bin/sh\n/usr/bin/enigma &\n";
    b += QByteArray(size - b.size(), '\xFF');
    return b.left(size);
}
