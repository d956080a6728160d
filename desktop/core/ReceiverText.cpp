#include "core/ReceiverText.h"

#include "core/Error.h"

#include <QList>

namespace {

// The first character of text that Latin-1 lacks; -1 when there is none.
qsizetype unencodableAt(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); i++)
        if (text[i].unicode() > 0xff)
            return i;
    return -1;
}

} // namespace

QByteArray toReceiverText(const QString& text, const QString& what)
{
    const qsizetype at = unencodableAt(text);
    if (at >= 0) {
        // A surrogate pair is one character to the user.
        const QString c = text[at].isHighSurrogate() ? text.mid(at, 2) : text.mid(at, 1);
        throw Error(QStringLiteral("can't use %1: the character \"%2\" (U+%3) can't be written for the receiver, "
                                   "which knows only Western European (Latin-1) letters")
                        .arg(what, c)
                        .arg(c.toUcs4().value(0), 4, 16, QLatin1Char('0')));
    }
    return text.toLatin1();
}

QString fromReceiverText(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}
