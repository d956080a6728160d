#pragma once

#include "session/Locale.h"
#include "support/TestImages.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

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
