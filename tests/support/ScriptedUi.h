#pragma once

#include "core/Ui.h"

#include <QStringList>

#include <deque>

// A Ui for tests: records what it was told and answers from a queue
// (Yes or Ok when the queue is empty).
class ScriptedUi : public Ui
{
public:
    struct Message
    {
        QString text;
        Kind kind;
    };

    Button MyDlg(const QString& text, Kind kind, Sound, Buttons buttons) override
    {
        messages.push_back({text, kind});
        if (!answers.empty()) {
            const Button b = answers.front();
            answers.pop_front();
            return b;
        }
        return buttons.testFlag(Yes) ? Yes : Ok;
    }
    void beep(Sound) override { beeps++; }
    void Enable_All_Panels(bool on) override { panelsEnabled = on; }
    void showSimpleWait(const QString& text) override { simpleWait = text; }
    void closeSimpleWait() override { simpleWait.clear(); }
    void setGA(int percent) override { ga = percent; }
    void setLBL1(const QString& text) override { lbl1 = text; }
    QString openFileDialog(const QString& title, const QString&, const QString&) override { return pickFile(title); }
    QString saveFileDialog(const QString& title, const QString&, const QString&, const QString&) override
    {
        return pickFile(title);
    }
    QString chooseDevice(const QString& caption, const std::array<bool, 4>& present) override
    {
        deviceChoices.push_back({caption, present});
        if (devices.empty())
            return {};
        const QString d = devices.front();
        devices.pop_front();
        return d;
    }
    // Mount points the storage chooser returns in turn (empty: cancelled); what it offered.
    std::deque<QString> devices;
    std::vector<std::pair<QString, std::array<bool, 4>>> deviceChoices;

    // Paths the file dialogs return in turn (empty: cancelled); the titles they were asked with.
    std::deque<QString> files;
    QStringList fileDialogs;

    QString pickFile(const QString& title)
    {
        fileDialogs << title;
        if (files.empty())
            return {};
        const QString f = files.front();
        files.pop_front();
        return f;
    }

    std::deque<Button> answers;
    std::vector<Message> messages;
    QString simpleWait;
    QString lbl1;
    int ga = -1;
    int beeps = 0;
    bool panelsEnabled = true;
};
