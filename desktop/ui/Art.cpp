#include "ui/Art.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace Art {

QStringList all()
{
    QStringList paths;
    for (const char* path : {flashIcon, multibootIcon, configureIcon, makerLogo, siteLogo, nfsPicture, cfPicture, usbPicture,
                             hddPicture})
        paths << QString::fromLatin1(path);
    return paths;
}

QIcon icon(const char* path)
{
    // The SVG icon engine renders each size asked for, so the icon is sharp
    // on any screen and in the disabled look too.
    return QIcon(QString::fromLatin1(path));
}

void show(QLabel* label, const char* path)
{
    QSvgRenderer renderer(QString::fromLatin1(path));
    if (!renderer.isValid())
        return;
    const qreal ratio = label->devicePixelRatioF();
    const QSize size = renderer.defaultSize().scaled(label->contentsRect().size(), Qt::KeepAspectRatio);
    QPixmap pixmap(size * ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
}

} // namespace Art
