/*
 * Reads the root and data partition sizes out of /proc/mtd text and keeps the first positive hex
 * size for mtd0 and for mtd1; it returns nothing unless both were found.
 */
#include "flash/FlashLayout.h"

#include <QList>
#include <QRegularExpression>

std::optional<FlashLayout> FlashLayout::fromProcMtd(const QByteArray& text)
{
    static const QRegularExpression line(QStringLiteral("^mtd(\\d+):\\s+([0-9a-fA-F]{1,8})\\s+([0-9a-fA-F]{1,8})\\b"));
    std::optional<qint64> sizes[2];
    for (const QByteArray& raw : text.split('\n')) {
        const auto m = line.match(QString::fromLatin1(raw.trimmed()));
        if (!m.hasMatch())
            continue;
        const int n = m.captured(1).toInt();
        bool ok = false;
        const qint64 size = m.captured(2).toLongLong(&ok, 16);
        // A repeated mtd0 or mtd1 keeps its first size, and numbers above 1 are skipped.
        if (ok && size > 0 && (n == 0 || n == 1) && !sizes[n])
            sizes[n] = size;
    }
    if (!sizes[0] || !sizes[1])
        return std::nullopt;
    return FlashLayout{*sizes[0], *sizes[1]};
}
