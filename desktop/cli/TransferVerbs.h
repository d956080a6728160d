#pragma once

#include "cli/Command.h"

// get REMOTE LOCAL: fetches a file from the receiver.
class GetVerb : public Command
{
public:
    QString name() const override { return QStringLiteral("get"); }
    QString arguments() const override { return QStringLiteral("REMOTE LOCAL"); }
    QString description() const override
    {
        return QStringLiteral("Fetches the receiver's file REMOTE into LOCAL, which must not exist yet.");
    }
    int execute(CliContext& context, const QStringList& arguments) override;
};

// put LOCAL REMOTE: sends a file to the receiver.
class PutVerb : public Command
{
public:
    QString name() const override { return QStringLiteral("put"); }
    QString arguments() const override { return QStringLiteral("LOCAL REMOTE"); }
    QString description() const override
    {
        return QStringLiteral("Sends LOCAL to the receiver as REMOTE, replacing it.");
    }
    int execute(CliContext& context, const QStringList& arguments) override;
};
