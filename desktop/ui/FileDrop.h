#pragma once

#include <functional>

class QEvent;
class QMimeData;
class QObject;
class QString;

// A panel that takes a dropped file: a drag that carries one is accepted
// (unless busy), and the path is handed on after the drag has ended, so that
// the file manager is not kept waiting for the whole operation. True when
// event was a drag or a drop (handled).
bool handleFileDrop(QObject& context, QEvent* event, bool busy,
                    const std::function<QString(const QMimeData* mime, QObject* source)>& pathOf,
                    const std::function<void(const QString& path)>& dropped);

// The first local file a drag carries; empty when none.
QString firstLocalFile(const QMimeData* mime);
