/*
 * Declares the restart verb for the command line: its name, the choice of --hard or --soft, its
 * help text, and the execute entry that receives the command context and the remaining arguments.
 */
#pragma once

#include "cli/Command.h"

// restart --hard|--soft: restarts the receiver.
class RestartVerb : public Command
{
public:
    QString name() const override { return QStringLiteral("restart"); }
    QString arguments() const override { return QStringLiteral("--hard|--soft"); }
    QString description() const override
    {
        return QStringLiteral("Restarts the receiver: --hard through its front processor, --soft through its web "
                              "interface. Asks first unless --yes is given.");
    }
    bool opensOwnSession() const override { return true; }
    int execute(CliContext& context, const QStringList& arguments) override;
};
