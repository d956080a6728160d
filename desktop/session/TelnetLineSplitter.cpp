/*
 * Collects the bytes held back from earlier chunks, adds each new chunk, and cuts the text at LF.
 * An unfinished tail can be carried over to the next call.
 */
#include "session/TelnetLineSplitter.h"

#include "core/ReceiverText.h"

#include <utility>

QStringList TelnetLineSplitter::split(const QByteArray& chunk, bool holdTail)
{
    const qsizetype nul = chunk.indexOf('\0');
    m_pending += nul < 0 ? chunk : chunk.left(nul);
    // A chunk of zero or one byte stays pending and yields no lines; the next chunk is appended to
    // it.
    if (chunk.size() <= 1)
        return {};
    const QByteArray text = std::exchange(m_pending, QByteArray());

    QStringList lines;
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = text.indexOf('\n', start);
        if (lf < 0)
            break;
        lines += fromReceiverText(text.mid(start, lf - start));
        start = lf + 1;
        // A second LF right after the first is skipped, so "a\n\nb" gives "a" and "b", not "a",
        // "", "b".
        if (start < text.size() && text[start] == '\n')
            ++start;
    }
    const QByteArray tail = text.mid(start);
    if (holdTail && !tail.isEmpty() && !tail.contains("KX>"))
        m_pending = tail;
    else if (start < text.size() || text.isEmpty())
        lines += fromReceiverText(tail);
    return lines;
}
