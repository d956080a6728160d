#pragma once

#include "support/SimBox.h"
#include "support/TestPaths.h"

#include <QObject>
#include <QProcess>
#include <QStringList>

// The command line as a program, as a user runs it: the box's password on
// standard input.
inline QProcess* startCli(const QStringList& args, QObject* parent)
{
    auto* p = new QProcess(parent);
    p->setProgram(QStringLiteral(BUILD_DIR "/bin/brindlewick-cli"));
    p->setArguments(QStringList{"--password-stdin"} + args);
    p->start();
    p->write("tulipcat\n");
    p->closeWriteChannel();
    return p;
}

// Runs the command line against box to its end; its status, its stderr in
// err and its stdout in out.
inline int runCli(const SimBox& box, const QStringList& args, QString* err = nullptr, QString* out = nullptr)
{
    QObject owner;
    QProcess* cli = startCli(QStringList{"--host", QString::fromStdString(box.addr())} + args, &owner);
    if (!cli->waitForFinished(180000))
        return -1;
    if (err)
        *err = QString::fromUtf8(cli->readAllStandardError());
    if (out)
        *out = QString::fromUtf8(cli->readAllStandardOutput());
    return cli->exitStatus() == QProcess::NormalExit ? cli->exitCode() : -1;
}
