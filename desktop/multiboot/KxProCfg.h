#pragma once

#include <QByteArray>
#include <QString>

// The boot menu's configuration file kxpro.cfg: eight lines, each ending in
// one line feed. The desktop reads the first seven (the eighth is the
// receiver's own address, which it always writes from the profile).
struct KxProCfg
{
    static QString version() { return QStringLiteral("2.0"); }
    static QString flashImage() { return QStringLiteral("FlashImage"); }

    QString Version = version();
    QString DefaultImage = flashImage();
    QString LastImage = QStringLiteral("dummy");
    QString ShowMenu = QStringLiteral("yes");
    QString ShowLogo = QStringLiteral("yes");
    QString NfsPath = QStringLiteral("no");
    QString NfsServerIp = QStringLiteral("no");
    QString ReceiverIp;

    // The desktop's defaults, with the receiver's address.
    static KxProCfg defaults(const QString& receiverIp);
    // Lines 1 to 7 of the file's bytes (Latin-1); missing lines read empty,
    // line 8 is the receiver's address. A carriage return stays part of its
    // line, as the boot menu reads it: such a file is not version "2.0".
    static KxProCfg parse(const QByteArray& bytes, const QString& receiverIp);
    // Whether the boot menu takes the file: its version line is "2.0".
    bool versionOk() const { return Version == version(); }

    // The eight lines, each followed by one line feed. Throws Error for a
    // value that holds a line break or a character Latin-1 lacks: either
    // would shift or garble the boot menu's lines.
    QByteArray text() const;

    bool operator==(const KxProCfg&) const = default;
};
