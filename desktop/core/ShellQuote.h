#pragma once

#include <QString>

// A word for the receiver's shell: returned as it is when it holds only
// characters the shell takes literally, otherwise in single quotes, so that
// no outside value (a password, a file name) can change a command line.
QString shellQuote(const QString& word);
// Whether word needs no quoting.
bool shellSafe(const QString& word);
