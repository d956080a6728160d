#pragma once


#include <QDialog>

#include <memory>

namespace Forms {
class Ui_DebugWindow;
}

// A black memo for diagnostics. It exists for the whole run but nothing
// shows it: diagnostic lines have no visible effect.
class DebugWindow : public QDialog
{
    Q_OBJECT

public:
    explicit DebugWindow(QWidget& mainWindow);
    ~DebugWindow() override;

protected:
    // Sits right above the main window, on the same left edge.
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Forms::Ui_DebugWindow> m_form;
    QWidget& m_main;
};
