#include "cli/CliContext.h"

#include "session/ReceiverSession.h"
#include "session/TransferProgress.h"

CliContext::CliContext(QTextStream& out, QTextStream& err, ReceiverSession& session, CliUi& ui, const Locale& locale,
                       bool showProgress)
    : out(out), err(err), session(session), ui(ui), locale(locale), m_showProgress(showProgress)
{
}

void CliContext::followTransfer(const QString& label, qint64 total)
{
    session.ftp().setProgress([this, label, total, shown = -1](qint64 done) mutable {
        if (m_showProgress) {
            const int percent = total > 0 ? TransferProgress::percent(total, done) : -1;
            if (percent != shown) {
                shown = percent;
                err << '\r' << label << ' ' << done / 1024 << " KiB";
                if (percent >= 0)
                    err << " (" << percent << "%)";
                err.flush();
            }
        }
        return !session.abortRequested();
    });
}

void CliContext::endTransfer()
{
    session.ftp().setProgress({});
    if (m_showProgress) {
        err << '\n';
        err.flush();
    }
}
