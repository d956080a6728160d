/*
 * Answers the program's dialogs on a terminal, folding every message onto one line with oneLine. A
 * confirmation is granted by --yes, refused when not interactive, or else asked as y/N on standard
 * input. Errors go to standard error and other messages to standard output.
 */
#include "cli/CliUi.h"

#include <QRegularExpression>

#include <cstdio>

CliUi::CliUi(QTextStream& out, QTextStream& err, bool assumeYes, bool interactive)
    : m_out(out), m_err(err), m_assumeYes(assumeYes), m_interactive(interactive)
{
}

QString CliUi::oneLine(const QString& text)
{
    QString joined;
    // Splits on runs of CR/LF and drops lines that are blank after trimming: "Done.\nReboot now"
    // becomes "Done. Reboot now", and "Error\ndisk full" becomes "Error: disk full".
    for (const QString& part : text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
        const QString line = part.trimmed();
        if (line.isEmpty())
            continue;
        // A sentence that ended goes on after a blank; anything else after a colon.
        if (!joined.isEmpty())
            joined += QStringView(u".!?:").contains(joined.back()) ? QStringLiteral(" ") : QStringLiteral(": ");
        joined += line;
    }
    return joined;
}

Ui::Button CliUi::MyDlg(const QString& text, Kind kind, Sound, Buttons buttons)
{
    const QString line = oneLine(text);
    // Any dialog offering Yes is handled as a question, whatever its kind.
    if (kind == Kind::Confirmation || buttons.testFlag(Yes)) {
        if (m_assumeYes)
            return Yes;
        if (!m_interactive) {
            m_err << "brindlewick-cli: " << line << " (not confirmed: use --yes)\n";
            m_err.flush();
            return No;
        }
        m_err << line << " [y/N] ";
        m_err.flush();
        char answer[16] = {};
        // End of input or a read error counts as No; only an answer starting with y or Y counts as
        // Yes.
        if (!std::fgets(answer, sizeof answer, stdin))
            return No;
        return (answer[0] == 'y' || answer[0] == 'Y') ? Yes : No;
    }
    if (kind == Kind::Error) {
        m_err << "brindlewick-cli: " << line << '\n';
        m_err.flush();
    } else {
        m_out << line << '\n';
        m_out.flush();
    }
    // A plain message reports Ok only when Ok was offered.
    return buttons.testFlag(Ok) ? Ok : NoButton;
}

void CliUi::showSimpleWait(const QString& text)
{
    if (m_interactive && !text.isEmpty()) {
        m_err << oneLine(text) << '\n';
        m_err.flush();
    }
}
