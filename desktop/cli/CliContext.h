#pragma once

#include <QString>
#include <QTextStream>

class CliUi;
class Locale;
class ReceiverSession;

// What a verb works with.
class CliContext
{
public:
    CliContext(QTextStream& out, QTextStream& err, ReceiverSession& session, CliUi& ui, const Locale& locale,
               bool showProgress);

    QTextStream& out;
    QTextStream& err;
    ReceiverSession& session;
    CliUi& ui;
    const Locale& locale;
    // Where backups are staged: this run's scratch folder (ProgramContext::stagingFolder).
    QString stagingFolder;

    // Shows an FTP transfer of total bytes (0: unknown) on the terminal while it runs.
    void followTransfer(const QString& label, qint64 total);
    void endTransfer();
    // Progress is drawn in place (a terminal).
    bool progress() const { return m_showProgress; }

private:
    bool m_showProgress;
};
