/*
 * Drag-and-drop handling for a panel's event filter. pathOf decides whether a drag carries a
 * usable path, and firstLocalFile is one such lookup. On a drop the dropped callback is deferred
 * to the event loop.
 */
#include "ui/FileDrop.h"

#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

bool handleFileDrop(QObject& context, QEvent* event, bool busy,
                    const std::function<QString(const QMimeData* mime, QObject* source)>& pathOf,
                    const std::function<void(const QString& path)>& dropped)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        // busy is checked only on enter and move. A drop is accepted whenever pathOf finds a path.
        if (!busy && !pathOf(drag->mimeData(), drag->source()).isEmpty()) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        // Returning true consumes the event even when it is ignored, so the watched widget's own
        // handler never sees it.
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString path = pathOf(drop->mimeData(), drop->source());
        if (path.isEmpty()) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // A zero-delay timer runs dropped after this handler has returned and the drag source has
        // its answer. If context is destroyed first, the call is dropped.
        QTimer::singleShot(0, &context, [dropped, path] { dropped(path); });
        return true;
    }
    default:
        return false;
    }
}

QString firstLocalFile(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls())
        return {};
    // URLs that are not local files are skipped; the first local one wins.
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            return url.toLocalFile();
    return {};
}
