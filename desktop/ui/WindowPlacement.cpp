/*
 * Centres a window over its owner with integer halves: an owner at (100, 50) sized 800 x 600 and a
 * 400 x 300 window gives (300, 200).
 */
#include "ui/WindowPlacement.h"

#include <QWidget>

void centreOver(QWidget& window, const QWidget& owner)
{
    const QRect o = owner.geometry();
    window.move(o.left() + (o.width() - window.width()) / 2, o.top() + (o.height() - window.height()) / 2);
}
