/*
 * Gives each verb its streams, session, UI and locale. When progress is on, it also hooks the
 * session's transfer observer to draw one status line on standard error. The destructor unhooks
 * the observer, so the session never calls into a destroyed context.
 */
#include "cli/CliContext.h"

#include "session/ReceiverSession.h"
#include "session/TransferProgress.h"

#include <algorithm>

namespace {

QString mebibytes(qint64 bytes)
{
    // Converts bytes to MiB with one decimal: 1572864 bytes gives 1.5.
    return QString::number(double(bytes) / (1024 * 1024), 'f', 1);
}

} // namespace

CliContext::CliContext(QTextStream& out, QTextStream& err, ReceiverSession& session, CliUi& ui, const Locale& locale,
                       bool showProgress)
    : out(out), err(err), session(session), ui(ui), locale(locale), m_showProgress(showProgress)
{
    if (!m_showProgress)
        return;
    // One line per transfer, redrawn in place at most ten times a second.
    session.transferObserver = [this](const ReceiverSession::Transfer& what, qint64 done, bool finished) {
        // A new label starts a new line: the rate clock restarts, and the redraw timer is reset so
        // the first update always draws.
        if (what.label != m_label) {
            m_label = what.label;
            m_clock.start();
            m_drawn.invalidate();
        } else if (!finished && m_drawn.isValid() && m_drawn.elapsed() < 100) {
            return;
        }
        m_drawn.start();
        // Elapsed time is at least 1 ms, so the rate never divides by zero: 2097152 bytes done
        // after 500 ms shows 4.0 MiB/s.
        const double seconds = std::max<qint64>(m_clock.elapsed(), 1) / 1000.0;
        this->err << '\r' << what.label << ' ';
        if (what.total > 0)
            this->err << TransferProgress::clampPercent(TransferProgress::percent(what.total, done)) << "% ";
        this->err << mebibytes(done);
        if (what.total > 0)
            this->err << " of " << mebibytes(what.total);
        this->err << " MiB, " << mebibytes(qint64(double(done) / seconds)) << " MiB/s   ";
        if (finished) {
            this->err << '\n';
            // Clearing the label lets a later transfer with the same label start a fresh line and
            // clock.
            m_label.clear();
        }
        this->err.flush();
    };
}

CliContext::~CliContext()
{
    session.transferObserver = {};
}
