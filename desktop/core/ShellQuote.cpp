/*
 * Passes a word to the shell bare when every character is an ASCII letter, a digit or one of a few
 * punctuation marks, and otherwise wraps the word in single quotes.
 */
#include "core/ShellQuote.h"

bool shellSafe(const QString& word)
{
    if (word.isEmpty())
        return false;
    for (QChar c : word) {
        const char16_t u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (!plain && !QStringView(u"_@%+=:,./-").contains(c))
            return false;
    }
    return true;
}

QString shellQuote(const QString& word)
{
    if (shellSafe(word))
        return word;
    QString quoted = QStringLiteral("'");
    for (QChar c : word) {
        // A quote ends the quoting, is escaped, then starts it again: it's becomes 'it'\''s'.
        if (c == QLatin1Char('\''))
            quoted += QStringLiteral("'\\''");
        else
            quoted += c;
    }
    return quoted + QLatin1Char('\'');
}
