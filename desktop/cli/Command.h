#pragma once

#include "core/Error.h"

#include <QString>
#include <QStringList>

class CliContext;
class QTextStream;

// One verb of brindlewick-cli.
class Command
{
public:
    virtual ~Command() = default;

    virtual QString name() const = 0;
    // "ARGS" part of the usage line, and what the verb does, for --help.
    virtual QString arguments() const = 0;
    virtual QString description() const = 0;
    // Runs the verb inside an open session; returns the exit status.
    virtual int execute(CliContext& context, const QStringList& arguments) = 0;
    // Verbs that open their own sessions (restarts) say so.
    virtual bool opensOwnSession() const { return false; }
    // Verbs that work on the PC alone run here instead, without a receiver.
    virtual bool needsReceiver() const { return true; }
    virtual int executeLocal(QTextStream&, QTextStream&, const QStringList&) { return 2; }
};

// Takes "OPTION VALUE" out of args and returns VALUE; empty when the option
// is not there. Throws Error when it is there without a value.
inline QString takeOption(QStringList& args, const QString& option)
{
    const qsizetype at = args.indexOf(option);
    if (at < 0)
        return {};
    if (at + 1 >= args.size())
        throw Error(option + QStringLiteral(" needs a value"));
    const QString value = args.at(at + 1);
    args.remove(at, 2);
    return value;
}
