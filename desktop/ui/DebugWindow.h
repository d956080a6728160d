#pragma once

#include "core/DebugLog.h"

#include <QDialog>

#include <memory>

namespace Forms {
class Ui_DebugWindow;
}

// A black memo for diagnostics: while it is open it shows the lines every
// operation logs (KxDebug). F12 on the main window opens and closes it.
class DebugWindow : public QDialog
{
    Q_OBJECT

public:
    explicit DebugWindow(QWidget& mainWindow);
    ~DebugWindow() override;

    // The key that opens and closes it.
    static QKeySequence key() { return QKeySequence(Qt::Key_F12); }
    void toggle();
    QString text() const;

protected:
    // Sits right above the main window, on the same left edge.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void append(const QString& line);

    std::unique_ptr<Forms::Ui_DebugWindow> m_form;
    QWidget& m_main;
    // Listening only while shown: a closed window costs the operations nothing.
    std::unique_ptr<DebugLog> m_log;
};
