#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

// The diagnostic lines of every operation (Ui::KxDebug) go to the logging
// category "brindlewick.kxdebug". It is off by default: a DebugLog listener
// (the debug window, the command line's --verbose) turns it on while it
// listens, as does QT_LOGGING_RULES="brindlewick.kxdebug=true" (a name
// ending in ".debug" would read as a message type in such rules).
Q_DECLARE_LOGGING_CATEGORY(kxDebugLog)

// While one exists, the category's lines are on and reach every listener,
// and only them; other messages go on to the handler that was there before.
// Listeners live on the main thread; lines logged on another thread reach
// them there.
class DebugLog
{
public:
    explicit DebugLog(std::function<void(const QString& line)> show);
    ~DebugLog();
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);
    static void filter(QLoggingCategory* category);

    std::function<void(const QString&)> m_show;
};
