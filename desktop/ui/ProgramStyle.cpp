/*
 * Names the application, uses Qt's Fusion style when this Qt build can create it, and sets the
 * application font to 8 points.
 */
#include "ui/ProgramStyle.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

void applyProgramStyle(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("brindlewick"));
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QFont font = app.font();
    font.setPointSize(8);
    app.setFont(font);
}
