#pragma once

#include "session/Locale.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <random>

inline QByteArray readBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "can't open " << path.toStdString();
    return f.readAll();
}

inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

inline QByteArray le32(qint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian<qint32>(v, b.data());
    return b;
}

inline QByteArray randomBytes(qsizetype n, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray b(n, '\0');
    for (char& c : b)
        c = char(gen() & 0xFF);
    return b;
}

// A partition dump as a receiver has it: packed file data (random to a
// compressor), some plain text and erased flash (0xFF) at the end.
inline QByteArray dumpLike(qsizetype size, unsigned seed)
{
    QByteArray b = randomBytes(size * 5 / 8, seed);
    while (b.size() < size * 6 / 8)
        b += "root:x:0:0:root:/root:/bin/sh\n/usr/bin/enigma &\n";
    b += QByteArray(size - b.size(), '\xFF');
    return b.left(size);
}

// A locale whose text n reads "text n".
class TestLocale
{
public:
    TestLocale() : locale(dir.path())
    {
        QByteArray text;
        for (int n = 0; n < Locale::EntryCount; n++)
            text += "text " + QByteArray::number(n) + "\r\n";
        writeBytes(QDir(dir.path()).filePath("English.locale.kxpro.txt"), text);
        locale.InitLocale();
        EXPECT_TRUE(locale.LoadLocale());
    }

    QTemporaryDir dir;
    Locale locale;
};
