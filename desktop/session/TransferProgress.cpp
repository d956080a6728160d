#include "session/TransferProgress.h"

#include <QCoreApplication>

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

QString TransferProgress::SetPercentoText(int n, int verifyErrors)
{
    return QStringLiteral("%1% (%2)").arg(clampPercent(n)).arg(verifyErrors);
}

void TransferProgress::IdFTP1Work(qint64 done)
{
    if (!ShowTransferProgress)
        return;
    const int p = percent(TransferSize, done);
    switch (m_hooks.target ? m_hooks.target() : Target::FlashPage) {
    case Target::MultibootPage:
        if (m_hooks.multiboot)
            m_hooks.multiboot(p, QStringLiteral("(") + grouped(done / 1024) + QStringLiteral(" Kb)"));
        break;
    case Target::ProgressWindow:
        if (m_hooks.progressWindow)
            m_hooks.progressWindow(p);
        break;
    case Target::FlashPage:
        if (m_hooks.flashPage)
            m_hooks.flashPage(p, QStringLiteral("(") + grouped(done) + QLatin1Char(' ') +
                                     (m_hooks.bytesWord ? m_hooks.bytesWord() : QString()) + QLatin1Char(')'));
        break;
    }
    QCoreApplication::processEvents();
}
