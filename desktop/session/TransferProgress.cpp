#include "session/TransferProgress.h"

int TransferProgress::percent(qint64 size, qint64 done)
{
    // An empty file is complete as soon as it starts.
    if (size <= 0)
        return 100;
    return int(100 - (size - done) * 100 / size);
}

QString TransferProgress::grouped(qint64 n)
{
    QString digits = QString::number(n < 0 ? -n : n);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}
