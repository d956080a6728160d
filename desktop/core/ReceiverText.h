#pragma once

#include <QByteArray>
#include <QString>

// The receivers' shells and file systems, and the settings files made by the
// Windows program, all use one 8-bit encoding: Latin-1. Every text that goes
// to a receiver or into those files is encoded here, and a character that
// Latin-1 lacks is refused instead of turning into "?" on the way.
QByteArray toReceiverText(const QString& text, const QString& what);
QString fromReceiverText(const QByteArray& bytes);
