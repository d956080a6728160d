#pragma once

#include "cli/Command.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <memory>
#include <vector>

class ReceiverSession;

// brindlewick-cli: every remote action of the desktop program, scriptable.
// Global options pick the receiver (a profile of the settings files, or a
// host and login) and how confirmations are answered; the verb does the work
// inside a session.
class Cli
{
public:
    Cli(QTextStream& out, QTextStream& err);
    ~Cli();

    // arguments without the program name; returns the exit status.
    int run(const QStringList& arguments);

    // Where a password comes from when neither a profile nor --password-stdin
    // gives one, and what --password-stdin reads; both replaceable by tests.
    std::function<QString(const QString& prompt)> askPassword;
    std::function<QString()> readStdinLine;
    bool interactive = false;
    bool showProgress = false;
    // Called with the open session, for the SIGINT handler.
    std::function<void(ReceiverSession*)> sessionChanged;

private:
    int usage(int status);
    int verbUsage(const Command& verb, int status);
    Command* find(const QString& name) const;

    QTextStream& m_out;
    QTextStream& m_err;
    std::vector<std::unique_ptr<Command>> m_commands;
};
