#pragma once

#include <QByteArray>
#include <QStringList>

// Cuts the text the telnet client receives into the lines the output
// interpreter reads. The receiver's prompt has no line end, so a tail without
// one is handed over at once instead of waiting for the rest of its line;
// only a chunk of a single byte is held back for the next one.
class TelnetLineSplitter
{
public:
    // The lines of one received chunk, LF removed and a CR before it kept.
    // One blank line between two lines is dropped; a chunk that starts with
    // LF gives an empty first line. Text after a NUL byte is ignored.
    // With holdTail, a tail without line end waits for the rest of its line
    // unless it holds the prompt: a progress line cut in two would otherwise
    // be read as two lines and lost.
    QStringList split(const QByteArray& chunk, bool holdTail = false);

private:
    QByteArray m_pending;
};
