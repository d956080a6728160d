#pragma once

#include "core/Ui.h"

#include <QTextStream>

// The command line's face: messages go to standard error (information to
// standard output), confirmations are answered by --yes or asked on the
// terminal, and no beeps.
class CliUi : public Ui
{
public:
    CliUi(QTextStream& out, QTextStream& err, bool assumeYes, bool interactive);

    Button MyDlg(const QString& text, Kind kind, Sound sound, Buttons buttons) override;
    void beep(Sound) override {}
    void Enable_All_Panels(bool) override {}
    void showSimpleWait(const QString& text) override;
    void closeSimpleWait() override {}
    void setGA(int) override {}
    void setLBL1(const QString&) override {}

    // Messages as one line, for scripts.
    static QString oneLine(const QString& text);

private:
    QTextStream& m_out;
    QTextStream& m_err;
    bool m_assumeYes;
    bool m_interactive;
};
