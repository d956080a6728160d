#pragma once

#include "cli/Command.h"

// run CMD: runs a shell command line on the receiver and prints its output.
class RunVerb : public Command
{
public:
    QString name() const override { return QStringLiteral("run"); }
    QString arguments() const override { return QStringLiteral("COMMAND"); }
    QString description() const override
    {
        return QStringLiteral("Runs COMMAND in the receiver's shell, prints what it printed (standard output and "
                              "error) and exits with its status.");
    }
    int execute(CliContext& context, const QStringList& arguments) override;
};
