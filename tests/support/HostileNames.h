#pragma once

#include <QStringList>

// Names an outside party chooses (image names, folder names) that a shell
// would take for more than a word if they reached a command line unquoted or
// in double quotes: each must arrive as one literal word and run nothing. A
// command that ran leaves a file "pwned", a redirection one called "out", in
// the shell's folder. None holds "/": a folder name can't.
inline const QStringList& hostileNames()
{
    static const QStringList names = {
        QStringLiteral("$(touch pwned)"),
        QStringLiteral("`touch pwned`"),
        QStringLiteral("a;touch pwned"),
        QStringLiteral("a|touch pwned"),
        QStringLiteral("a&&touch pwned"),
        QStringLiteral("it's"),
        QStringLiteral("say \"hi\""),
        QStringLiteral("two  words"),
        QStringLiteral("-rf"),
        QStringLiteral("a*"),
        QStringLiteral("$HOME"),
        QStringLiteral("back\\slash"),
        QStringLiteral(">out"),
        QStringLiteral("#hash"),
        QStringLiteral("abcdefghijklmnopqrstuv"), // 22 characters, the longest name
        QStringLiteral("caf\u00e9 \u00e0 la carte"),
    };
    return names;
}
