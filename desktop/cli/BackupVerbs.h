/*
 * Declares the two verbs that move the whole flash between the receiver and a .kx2 file. Both
 * report opensOwnSession, so Cli::run calls them without a SessionScope, and an Error they throw
 * reaches the outer handler in Cli::run, which exits with 1.
 */
#pragma once

#include "cli/Command.h"

// backup FILE.kx2: the receiver's flash into a backup file.
class BackupVerb : public Command
{
public:
    QString name() const override { return QStringLiteral("backup"); }
    // This text also forms the verb's line in the usage list and its usage line under --help.
    QString arguments() const override { return QStringLiteral("FILE.kx2"); }
    QString description() const override
    {
        return QStringLiteral("Backs the receiver's flash (data and root partitions) up into FILE.kx2. The file "
                              "appears only when the backup is complete.");
    }
    bool opensOwnSession() const override { return true; }
    int execute(CliContext& context, const QStringList& arguments) override;
};

// restore FILE.kx2: a backup file back into the receiver's flash.
class RestoreVerb : public Command
{
public:
    QString name() const override { return QStringLiteral("restore"); }
    QString arguments() const override { return QStringLiteral("FILE.kx2 [--keep-ui-running]"); }
    QString description() const override
    {
        return QStringLiteral("Checks the backup FILE.kx2 whole, then writes it into the receiver's flash and "
                              "restarts the receiver. Asks first unless --yes is given.");
    }
    bool opensOwnSession() const override { return true; }
    int execute(CliContext& context, const QStringList& arguments) override;
};
