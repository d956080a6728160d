#pragma once

#include <QString>

// How to reach and log in to one receiver, and which storage it has for
// multiboot. The field order is the order of kxconnections.ini.
struct ReceiverProfile
{
    QString Name;
    QString Host;
    QString Login;
    QString Password;
    // Storage kinds to look for, one letter each: U USB stick, H hard disk,
    // C CompactFlash, N NFS share. Kept in the order the user turned them on.
    QString StorageFlags;
    QString NfsServer;
    QString NfsExport;

    static constexpr int FieldCount = 7;

    // The profile a fresh installation shows as number (1..10).
    static ReceiverProfile defaults(int number);

    // Field i (0..6) in file order.
    QString& field(int i);
    const QString& field(int i) const;

    bool operator==(const ReceiverProfile&) const = default;
};
