#pragma once

#include <QString>

// Progress of an FTP transfer in the program's own terms; where it is shown
// is the page model's business.
class TransferProgress
{
public:
    // Any started percent counts as the next whole one; 64-bit throughout.
    static int percent(qint64 size, qint64 done);
    // "#,##": thousands grouped, no decimals.
    static QString grouped(qint64 n);
    // Percents above 100 (a file that grew) show as 100.
    static int clampPercent(int n) { return n > 100 ? 100 : n; }
};
