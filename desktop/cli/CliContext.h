#pragma once

#include <QElapsedTimer>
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
    // Where the settings files are (the Advanced VuzovOroz list among them).
    QString settingsFolder;

    ~CliContext();
    CliContext(const CliContext&) = delete;
    CliContext& operator=(const CliContext&) = delete;

    // Progress is drawn in place (a terminal): every labelled transfer of the
    // session shows percent, bytes and rate on one line.
    bool progress() const { return m_showProgress; }

private:
    bool m_showProgress;
    QString m_label;
    QElapsedTimer m_clock;
    QElapsedTimer m_drawn;
};
