/*
 * Declares the model verb, which takes no arguments. Since it keeps the default opensOwnSession,
 * it runs inside a session that is already open.
 */
#pragma once

#include "cli/Command.h"

// model: the receiver's model, kernel release and firmware kind.
class ModelCommand : public Command
{
public:
    QString name() const override { return QStringLiteral("model"); }
    QString arguments() const override { return {}; }
    QString description() const override
    {
        return QStringLiteral("Prints the receiver's model, kernel release and whether it runs OE firmware.");
    }
    int execute(CliContext& context, const QStringList& arguments) override;
};
