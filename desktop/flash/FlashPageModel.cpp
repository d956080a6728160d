/*
 * Holds what the Flash page's widgets read and emits changed() after each setter: per-row icons
 * and bold flags, the caption and its blink, the connection and transfer texts, the percent and a
 * seconds count. Rows are addressed by Step and mapped to array slots by their position in Steps.
 */
#include "flash/FlashPageModel.h"

#include "session/TransferProgress.h"

FlashPageModel::FlashPageModel(QObject* parent) : QObject(parent)
{
    // Toggling every 500 ms blinks the caption once a second. The 1000 ms timer only counts
    // ElapsedSeconds and emits nothing, so the shown time changes with the next other update.
    m_flashtimer.setInterval(500);
    connect(&m_flashtimer, &QTimer::timeout, this, [this] {
        m_flashVisible = !m_flashVisible;
        emit changed();
    });
    m_timer1.setInterval(1000);
    connect(&m_timer1, &QTimer::timeout, this, [this] { ElapsedSeconds++; });
}

int FlashPageModel::index(Step step)
{
    for (size_t i = 0; i < Steps.size(); i++)
        if (Steps[i] == step)
            return int(i);
    // An unknown step asserts in debug builds and falls back to slot 0, the Connect row.
    Q_ASSERT_X(false, "FlashPageModel", "no such step");
    return 0;
}

void FlashPageModel::setIcon(Step step, Icon icon)
{
    m_icons[index(step)] = icon;
    emit changed();
}

void FlashPageModel::setBold(Step step, bool bold)
{
    m_bold[index(step)] = bold;
    emit changed();
}

void FlashPageModel::begin(Step step)
{
    m_icons[index(step)] = Icon::Running;
    m_bold[index(step)] = true;
    emit changed();
}

void FlashPageModel::end(Step step, Icon icon)
{
    m_icons[index(step)] = icon;
    m_bold[index(step)] = false;
    emit changed();
}

void FlashPageModel::setLB_flash(const QString& text)
{
    m_flash = text;
    emit changed();
}

void FlashPageModel::startBlinking()
{
    m_flashtimer.start();
}

void FlashPageModel::stopBlinking()
{
    // Stopped visible, whatever phase the blinking was in.
    m_flashtimer.stop();
    m_flashVisible = true;
    emit changed();
}

void FlashPageModel::setLBL_step_0B(const QString& text, bool failed)
{
    m_step0B = text;
    m_step0BFailed = failed;
    emit changed();
}

void FlashPageModel::setLBL_step_2B(const QString& text)
{
    m_step2B = text;
    emit changed();
}

// Example: per the header, n 130 with 2 errors shows a bar of 100 and the text 100% (2).
void FlashPageModel::SetPercento(int n, int verifyErrors)
{
    m_percent = TransferProgress::clampPercent(n);
    m_percentText = SetPercentoText(n, verifyErrors);
    emit changed();
}

QString FlashPageModel::SetPercentoText(int n, int verifyErrors)
{
    return QStringLiteral("%1% (%2)").arg(TransferProgress::clampPercent(n)).arg(verifyErrors);
}

void FlashPageModel::showTransfer(int percent, qint64 done, int verifyErrors, const QString& bytesWord)
{
    m_step2B = QStringLiteral("(") + TransferProgress::grouped(done) + QLatin1Char(' ') + bytesWord + QLatin1Char(')');
    SetPercento(percent, verifyErrors);
}

void FlashPageModel::startClock()
{
    ElapsedSeconds = 0;
    m_timer1.start();
}

// Example: 125 seconds give the prefix, 2, the minutes word, 5 and the seconds word.
QString FlashPageModel::elapsedText(const QString& prefix, const QString& minutes, const QString& seconds) const
{
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(prefix)
        .arg(ElapsedSeconds / 60)
        .arg(minutes)
        .arg(ElapsedSeconds % 60)
        .arg(seconds);
}

void FlashPageModel::reset(const QStringList& rowTexts)
{
    // The connect icon too: a red mark from the last attempt would read as this one's.
    m_icons.fill(Icon::None);
    m_bold.fill(false);
    m_rowTexts = rowTexts;
    ElapsedSeconds = 0;
    m_flash.clear();
    m_step0B.clear();
    m_step0BFailed = false;
    m_step2B.clear();
    // SetPercento emits the one changed() that covers every field reset here; neither timer is
    // stopped.
    SetPercento(0, 0);
}
