#include "core/DebugLog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// By name: the filter also sees the category while it is being made.
constexpr char categoryName[] = "brindlewick.kxdebug";

std::vector<DebugLog*> listeners;
QtMessageHandler previousHandler = nullptr;
QLoggingCategory::CategoryFilter previousFilter = nullptr;

bool ours(const char* category)
{
    return category && std::strcmp(category, categoryName) == 0;
}

} // namespace

Q_LOGGING_CATEGORY(kxDebugLog, categoryName, QtInfoMsg)

DebugLog::DebugLog(std::function<void(const QString& line)> show) : m_show(std::move(show))
{
    listeners.push_back(this);
    if (listeners.size() == 1) {
        previousHandler = qInstallMessageHandler(&DebugLog::handle);
        previousFilter = QLoggingCategory::installFilter(&DebugLog::filter);
    }
}

DebugLog::~DebugLog()
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), this), listeners.end());
    if (listeners.empty()) {
        // Reinstalling the earlier filter applies it again: the category is off once more.
        QLoggingCategory::installFilter(previousFilter);
        qInstallMessageHandler(previousHandler);
    }
}

void DebugLog::filter(QLoggingCategory* category)
{
    if (previousFilter)
        previousFilter(category);
    if (ours(category->categoryName()))
        category->setEnabled(QtDebugMsg, true);
}

void DebugLog::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!ours(context.category)) {
        if (previousHandler)
            previousHandler(type, context, message);
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(
            app, [type, message] { handle(type, QMessageLogContext(nullptr, 0, nullptr, categoryName), message); },
            Qt::QueuedConnection);
        return;
    }
    // A copy: a listener may end (or start another) while the line is shown.
    const std::vector<DebugLog*> now = listeners;
    for (DebugLog* listener : now)
        if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
            listener->m_show(message);
}
