#include "session/ReceiverProfile.h"

#include <QtGlobal>

ReceiverProfile ReceiverProfile::defaults(int number)
{
    // The login and password are the receivers' factory settings; the user
    // changes them per profile.
    return {QStringLiteral("Dreambox #%1").arg(number),
            QStringLiteral("192.168.1.24"),
            QStringLiteral("root"),
            QStringLiteral("tulipcat"),
            QStringLiteral("UHC"),
            QString(),
            QString()};
}

QString& ReceiverProfile::field(int i)
{
    Q_ASSERT(i >= 0 && i < FieldCount);
    QString* const fields[FieldCount] = {&Name, &Host, &Login, &Password, &StorageFlags, &NfsServer, &NfsExport};
    return *fields[i];
}

const QString& ReceiverProfile::field(int i) const
{
    return const_cast<ReceiverProfile*>(this)->field(i);
}
