#include "ui/Art.h"
#include "ui/ProgramStyle.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTest>

namespace {

// The smallest rectangle holding every pixel of image that isn't transparent.
QRect drawnPart(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    QRect drawn;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                drawn |= QRect(x, y, 1, 1);
    return drawn;
}

} // namespace

class ArtTest : public QObject
{
    Q_OBJECT

private slots:
    void picturesLoad_data();
    void picturesLoad();
};

void ArtTest::picturesLoad_data()
{
    QTest::addColumn<QString>("path");
    // What the windows show, and whatever else was compiled in beside it.
    QStringList paths = Art::all();
    for (const QString& name : QDir(QStringLiteral(":/art")).entryList(QDir::Files))
        if (const QString path = QStringLiteral(":/art/") + name; !paths.contains(path))
            paths << path;
    for (const QString& path : paths)
        QTest::newRow(qPrintable(path)) << path;
}

void ArtTest::picturesLoad()
{
    QFETCH(QString, path);
    QVERIFY2(QFile::exists(path), "not among the program's resources");
    // A reference Qt SVG can't resolve is only warned about; the rest is drawn.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    QSvgRenderer renderer(path);
    QVERIFY(renderer.isValid());
    QVERIFY(!renderer.defaultSize().isEmpty());
    QImage image(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    QVERIFY2(!drawnPart(image).isEmpty(), "draws nothing");
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    applyProgramStyle(app);
    ArtTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ArtTest.moc"
