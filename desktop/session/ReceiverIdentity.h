#pragma once

#include <QString>

#include <functional>

class ReceiverSession;

// Which receiver the session talks to. Several actions differ on a DM7020
// (CompactFlash host, boot hook, reboot helper, firmware layout).
class ReceiverIdentity
{
public:
    bool IsDM7020 = false;
    // "DM7020 ", "DM7000 ", "DM500 ", "DM5620 " (a blank so text can follow) or empty.
    QString ModelName;
    QString CfDevicePrefix = defaultCfPrefix();
    // DM7020 firmware whose /usr/bin/enigma.sh is larger than 4 bytes.
    bool OeFirmware = false;

    static QString defaultCfPrefix() { return QStringLiteral("/dev/ide/host0/bus0/target0/lun0/"); }

    // Reads the model from the receiver's /proc/bus/dreambox; errors leave
    // what was reached.
    void CheckDreamboxModel(ReceiverSession& session);
    // The model facts of a model line; enigmaShSize is asked only for a DM7020.
    void applyModelLine(const QString& line, const std::function<qint64()>& enigmaShSize);
    // The receiver's kernel release, empty on any failure.
    static QString CHECK_KERNEL(ReceiverSession& session);
};
