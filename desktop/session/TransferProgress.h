#pragma once

#include <QString>

#include <functional>

// Progress of an FTP transfer, shown where the running action looks: the
// Multiboot page, the progress window's bar, or the Flash page.
class TransferProgress
{
public:
    enum class Target { MultibootPage, ProgressWindow, FlashPage };

    struct Hooks
    {
        // Which display the running action uses.
        std::function<Target()> target;
        // Multiboot page: percent and the "(n Kb)" text.
        std::function<void(int percent, const QString& text)> multiboot;
        // Progress window bar GA.
        std::function<void(int percent)> progressWindow;
        // Flash page: percent (SetPercento) and the "(n bytes)" text of LBL_step_2B.
        std::function<void(int percent, const QString& text)> flashPage;
        // Locale text 110, the unit after the byte count on the Flash page.
        std::function<QString()> bytesWord;
    };

    explicit TransferProgress(Hooks hooks = {}) : m_hooks(std::move(hooks)) {}
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    // Set by the caller right before a transfer whose progress is shown.
    bool ShowTransferProgress = false;
    qint64 TransferSize = 0;

    // Any started percent counts as the next whole one; 64-bit throughout.
    static int percent(qint64 size, qint64 done);
    // "#,##": thousands grouped, no decimals.
    static QString grouped(qint64 n);
    // The Flash page's percent text, "45% (0)"; n above 100 shows as 100.
    static int clampPercent(int n) { return n > 100 ? 100 : n; }
    static QString SetPercentoText(int n, int verifyErrors);

    // The FTP client's work event.
    void IdFTP1Work(qint64 done);

private:
    Hooks m_hooks;
};
