#pragma once


#include <QDialog>

#include <memory>
#include <optional>

namespace Forms {
class Ui_TWAITform;
}

// The progress window of long actions: a message, a bar with its label and,
// for single actions, an image name editor or a format choice. Shown without
// blocking over the main window; the caller sets the title (the program's
// when none). Its Stop button asks the running action to stop.
class TWAITform : public QDialog
{
    Q_OBJECT

public:
    explicit TWAITform(QWidget& mainWindow);
    ~TWAITform() override;

    void setGA(int percent);
    void setLBL1(const QString& text);
    // The bar and its label come and go together.
    void showGA(bool on);
    // Shows the window (title first) centred over the main window, with the focus.
    void showWait(const QString& title);
    // Stop is usable while an action runs on the receiver.
    void setStopEnabled(bool on);
    // The format layout choice, modal: prompt above the list "disc" (0,
    // preselected) and "part1" (1). The index chosen; nothing when closed.
    std::optional<int> chooseFormat(const QString& prompt);
    // The name dialog, modal: title, label and the name field with OK. The
    // name typed; nothing when the window was closed.
    std::optional<QString> askName(const QString& title, const QString& label, const QString& name);

    Forms::Ui_TWAITform& form() { return *m_form; }

signals:
    void stopRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Forms::Ui_TWAITform> m_form;
    QWidget& m_main;
    QString m_programTitle;
};
