#pragma once

#include <QByteArray>
#include <QString>

class ProfileTable;

// kxconnections.ini: the ten profiles (passwords included) and the selected
// one, as CR LF text stored byte-scrambled. Users keep and copy these files,
// so the layout and the scramble stay exactly as they are.
class ConnectionsFile
{
public:
    static QString fileName() { return QStringLiteral("kxconnections.ini"); }

    // stored[i] = plain[n-1-i] + i*n (mod 256), n the length of the text.
    static QByteArray scramble(const QByteArray& plain);
    static QByteArray unscramble(const QByteArray& stored);

    // Seven lines per profile, then the selected number and an empty line.
    static QByteArray plainText(const ProfileTable& table);
    // Takes what the text holds into table, up to the first line that is
    // garbled (control characters: not a scrambled profiles file, or a
    // damaged one); fields from there on and a selection that is no number
    // in 0..9 keep their values. False when anything was missing or
    // unreadable; then problem (when given) says what, for "the file ...".
    static bool readPlainText(const QByteArray& plain, ProfileTable& table, QString* problem = nullptr);

    // Throws Error when the file can't be read; see readPlainText for the rest.
    static bool load(const QString& path, ProfileTable& table, QString* problem = nullptr);
    // Replaces the file as a whole, readable by its owner only; throws Error.
    static void save(const QString& path, const ProfileTable& table);
};
