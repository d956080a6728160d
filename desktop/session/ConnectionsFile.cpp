/*
 * Turns a profile table into CR LF text and back, and keeps it on disk scrambled byte by byte.
 * save builds plainText, scrambles it and replaces the file through QSaveFile. load reads the
 * whole file, unscrambles it and hands it to readPlainText, which fills the table one line per
 * field. Failing file access throws Error, while text that is short or unreadable makes the parse
 * return false with a message.
 */
#include "session/ConnectionsFile.h"

#include "core/Error.h"
#include "core/ReceiverText.h"
#include "session/ProfileTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

QByteArray ConnectionsFile::scramble(const QByteArray& plain)
{
    const qsizetype n = plain.size();
    QByteArray stored(n, Qt::Uninitialized);
    // Only the low byte of i*n matters, so 8-bit arithmetic can't overflow.
    const quint8 step = quint8(n);
    // shift holds i*n mod 256 for byte i. For "abc" (n = 3) the shifts are 0, 3 and 6, so stored
    // is 'c', 'b'+3, 'a'+6. For n = 256 the step is 0 and only the order is reversed.
    quint8 shift = 0;
    for (qsizetype i = 0; i < n; ++i, shift += step)
        stored[i] = char(quint8(plain[n - 1 - i]) + shift);
    return stored;
}

QByteArray ConnectionsFile::unscramble(const QByteArray& stored)
{
    const qsizetype n = stored.size();
    QByteArray plain(n, Qt::Uninitialized);
    const quint8 step = quint8(n);
    quint8 shift = 0;
    // Subtracting the same wrapping shift and writing back into the mirrored position undoes
    // scramble exactly, for any length.
    for (qsizetype i = 0; i < n; ++i, shift += step)
        plain[n - 1 - i] = char(quint8(stored[i]) - shift);
    return plain;
}

QByteArray ConnectionsFile::plainText(const ProfileTable& table)
{
    QByteArray text;
    // Fields go out profile by profile, so line k holds profile k / FieldCount, field k %
    // FieldCount. readPlainText depends on this order.
    for (int p = 0; p < ProfileTable::Count; ++p)
        for (int f = 0; f < ReceiverProfile::FieldCount; ++f)
            text += toReceiverText(table.profile(p).field(f),
                                   QStringLiteral("profile %1 (\"%2\")").arg(p + 1).arg(table.profile(p).Name)) +
                    "\r\n";
    text += QByteArray::number(table.CurrentProfile()) + "\r\n";
    // After the split this empty line remains one line past allLines, and readPlainText ignores
    // it.
    text += "\r\n";
    return text;
}

bool ConnectionsFile::readPlainText(const QByteArray& plain, ProfileTable& table, QString* problem)
{
    QList<QByteArray> lines = plain.split('\n');
    // A final line end starts no further line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    auto say = [problem](const QString& what) {
        if (problem)
            *problem = what;
        return false;
    };

    constexpr int profileLines = ProfileTable::Count * ReceiverProfile::FieldCount;
    constexpr int allLines = profileLines + 1;
    // Lines are taken in order until the first garbled one, and the return leaves the fields
    // before it already written.
    const int usable = int(qMin<qsizetype>(lines.size(), profileLines));
    for (int k = 0; k < usable; ++k) {
        const QByteArray& line = lines[k];
        // CR was chopped only at the line end, so a CR inside a line also counts as garbled.
        if (std::any_of(line.begin(), line.end(), [](char c) { return quint8(c) < 0x20 || c == 0x7f; }))
            return say(QStringLiteral("line %1 of its %2 is garbled (profile %3)")
                           .arg(k + 1)
                           .arg(allLines)
                           .arg(k / ReceiverProfile::FieldCount + 1));
        table.profile(k / ReceiverProfile::FieldCount).field(k % ReceiverProfile::FieldCount) = fromReceiverText(line);
    }
    // With seven fields per line group, a text of 15 lines is reported as ending in profile 3.
    if (lines.size() < profileLines)
        return say(QStringLiteral("it ends after %1 of its %2 lines, in profile %3")
                       .arg(lines.size())
                       .arg(allLines)
                       .arg(lines.size() / ReceiverProfile::FieldCount + 1));
    if (lines.size() == profileLines)
        return say(QStringLiteral("it ends before its last line, the selected profile"));
    bool isNumber = false;
    const int current = lines[profileLines].trimmed().toInt(&isNumber);
    // An out-of-range number is caught through setCurrentProfile returning false.
    if (!isNumber || !table.setCurrentProfile(current))
        return say(QStringLiteral("its last line, the selected profile, is no number from 0 to %1")
                       .arg(ProfileTable::Count - 1));
    return true;
}

bool ConnectionsFile::load(const QString& path, ProfileTable& table, QString* problem)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("can't read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    const QByteArray stored = file.readAll();
    // readAll gives no sign of a failed read, so the error state is checked after it.
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("can't read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    // The plain text only ever lives in memory: it holds the passwords.
    return readPlainText(unscramble(stored), table, problem);
}

void ConnectionsFile::save(const QString& path, const ProfileTable& table)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        throw Error(QStringLiteral("can't write %1: can't create the folder").arg(QDir::toNativeSeparators(path)));
    const QByteArray stored = scramble(plainText(table));
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    // The scramble hides nothing from someone who can read the file, so it
    // is made owner-only before anything is written into it. File systems
    // without permissions refuse this; the file is still wanted there.
    if (ok)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write counts as failure. Without commit, QSaveFile discards its temporary, so the
    // old file stays whole.
    ok = ok && file.write(stored) == stored.size();
    if (!ok || !file.commit())
        throw Error(QStringLiteral("can't write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}
