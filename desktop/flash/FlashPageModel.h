#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>

// What the Flash page shows while an image is written: the six steps with
// their icons and bold labels, the blinking name, the connection result, the
// transfer text and the percent display. The page's widgets bind to it.
class FlashPageModel : public QObject
{
    Q_OBJECT

public:
    enum class Icon { None, Running, Done, Failed };
    // The steps in page order; the numbers are those of the page's step rows.
    enum class Step { Connect = 0, Send = 2, CleanUp = 3, Erase = 4, Write = 5, Restart = 6 };
    static constexpr std::array<Step, 6> Steps = {Step::Connect, Step::Send,  Step::CleanUp,
                                                  Step::Erase,   Step::Write, Step::Restart};

    explicit FlashPageModel(QObject* parent = nullptr);

    Icon icon(Step step) const { return m_icons[index(step)]; }
    bool bold(Step step) const { return m_bold[index(step)]; }
    void setIcon(Step step, Icon icon);
    void setBold(Step step, bool bold);
    // A step starts (running, bold) or ends (its icon, plain).
    void begin(Step step);
    void end(Step step, Icon icon = Icon::Done);

    // LB_flash: what is written; blinks while the operation runs.
    const QString& LB_flash() const { return m_flash; }
    bool flashVisible() const { return m_flashVisible; }
    void setLB_flash(const QString& text);
    void startBlinking();
    void stopBlinking();
    bool blinking() const { return m_flashtimer.isActive(); }

    // LBL_step_0B: the connection result, green or red.
    const QString& LBL_step_0B() const { return m_step0B; }
    bool step0BFailed() const { return m_step0BFailed; }
    void setLBL_step_0B(const QString& text, bool failed);

    const QString& LBL_step_2B() const { return m_step2B; }
    void setLBL_step_2B(const QString& text);

    // SetPercento: the bar and "45% (0)"; above 100 shows 100.
    void SetPercento(int n, int verifyErrors);
    static QString SetPercentoText(int n, int verifyErrors);
    // A transfer of the image: the percent and "(n bytes)" under the send step.
    void showTransfer(int percent, qint64 done, int verifyErrors, const QString& bytesWord);
    int PBar_percento() const { return m_percent; }
    const QString& Lab_percento() const { return m_percentText; }

    // Timer1: seconds since the operation reset them.
    int ElapsedSeconds = 0;
    void startClock();
    QString elapsedText(const QString& prefix, const QString& minutes, const QString& seconds) const;

    // Back to the start of an operation: every step cleared, the connect
    // result and the time too. rowTexts: the steps of an action other than
    // the write (a backup, a restore), one per row from the top, rows past
    // them unused; empty: the write's own steps.
    void reset(const QStringList& rowTexts = {});
    const QStringList& rowTexts() const { return m_rowTexts; }

signals:
    void changed();

private:
    static int index(Step step);

    std::array<Icon, 6> m_icons{};
    std::array<bool, 6> m_bold{};
    QString m_flash;
    bool m_flashVisible = true;
    QString m_step0B;
    bool m_step0BFailed = false;
    QString m_step2B;
    QStringList m_rowTexts;
    int m_percent = 0;
    QString m_percentText = QStringLiteral("0% (0)");
    QTimer m_flashtimer;
    QTimer m_timer1;
};
