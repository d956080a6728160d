/*
 * Checks the program's SVG pictures at three levels. Every path Art::all() returns, and every file
 * compiled under :/art, must exist, render without any Qt warning and leave visible pixels. In a
 * shown main window, the page-button icons must fill their size and each logo label must show its
 * picture scaled to fit. The two logos must open their addresses through the window's opener.
 * drawnPart, the bounding box of non-transparent pixels, serves both render checks. testSites
 * gives loopback addresses that the opener only records, so no click opens a browser.
 */
#include "UiFixture.h"

#include "ui/Art.h"
#include "ui/ProgramStyle.h"
#include "ui/SiteAddresses.h"
#include "ui/TForm1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTest>
#include <QToolButton>

#include <algorithm>

namespace {

// The smallest rectangle holding every pixel of image that isn't transparent.
QRect drawnPart(const QImage& picture)
{
    // Converting first lets qAlpha read straight alpha whatever the input format; for example,
    // opaque pixels only at (2,3) and (5,7) give QRect(2,3,4,5).
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    // Starts as a null rectangle, which uniting leaves as the other operand, so an image with no
    // visible pixel returns an empty rectangle, read by the callers as "draws nothing".
    QRect drawn;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                drawn |= QRect(x, y, 1, 1);
    return drawn;
}

// Addresses told apart, none of which a click may reach for real.
SiteAddresses testSites()
{
    SiteAddresses sites;
    // Three distinct paths, so a comparison shows which logo opened which address.
    sites.homePage = QUrl(QStringLiteral("http://127.0.0.1/home/"));
    sites.site = QUrl(QStringLiteral("http://127.0.0.1/"));
    sites.forum = QUrl(QStringLiteral("http://127.0.0.1/forum/"));
    return sites;
}

} // namespace

class ArtTest : public QObject
{
    Q_OBJECT

private slots:
    void picturesLoad_data();
    void picturesLoad();
    void windowShowsThePictures();
    void logosAreLinks_data();
    void logosAreLinks();
};

void ArtTest::picturesLoad_data()
{
    QTest::addColumn<QString>("path");
    // What the windows show, and whatever else was compiled in beside it.
    QStringList paths = Art::all();
    // Files in the resource folder that Art::all() doesn't list still get a row of their own, so a
    // picture compiled in but never used is checked too.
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
    // Filled with transparent before rendering, so drawnPart sees only what the renderer itself
    // painted.
    QImage image(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // The painter is ended before the image is read back.
    painter.end();
    QVERIFY2(!drawnPart(image).isEmpty(), "draws nothing");
}

void ArtTest::windowShowsThePictures()
{
    UiFixture f;
    TForm1 w(f.places());
    w.show();
    QVERIFY(!w.startFailed());

    // The page buttons' icons fill their size alike; the style's stock
    // icons came out at sizes of their own.
    for (const char* name : {"SB_Flash", "SB_Multiboot", "SB_configure"}) {
        auto* button = w.findChild<QToolButton*>(QLatin1String(name));
        // Asked at device pixel ratio 1.0, so the pixmap's pixel size equals iconSize() and the
        // comparison doesn't depend on the screen's scaling.
        const QImage icon = button->icon().pixmap(button->iconSize(), 1.0).toImage();
        QCOMPARE(icon.size(), button->iconSize());
        const QRect drawn = drawnPart(icon);
        // The larger drawn side must reach five sixths of the icon width: a 48-pixel icon size
        // needs at least 40 pixels drawn.
        QVERIFY2(std::max(drawn.width(), drawn.height()) >= button->iconSize().width() * 5 / 6,
                 qPrintable(QStringLiteral("%1 draws only %2x%3").arg(name).arg(drawn.width()).arg(drawn.height())));
    }

    // Each picture as large as its label allows, its proportions kept.
    for (const char* name : {"IMAGE_dlogic", "Image2", "NFSImage"}) {
        auto* label = w.findChild<QLabel*>(QLatin1String(name));
        const QPixmap picture = label->pixmap();
        QVERIFY2(!picture.isNull(), name);
        // deviceIndependentSize divides by the pixmap's device pixel ratio, so the size is
        // compared in the label's own units.
        const QSize shown = picture.deviceIndependentSize().toSize();
        QVERIFY2(shown.width() <= label->width() && shown.height() <= label->height(), name);
        // Together with the line above: within the label and touching at least one of its sides,
        // which is what scaling to fit with the proportions kept gives.
        QVERIFY2(shown.width() == label->width() || shown.height() == label->height(), name);
        QVERIFY2(!drawnPart(picture.toImage()).isEmpty(), name);
    }
}

void ArtTest::logosAreLinks_data()
{
    QTest::addColumn<QString>("logo");
    QTest::addColumn<QUrl>("address");
    // Each row names the logo label by its object name and the address it must open.
    QTest::newRow("maker") << "IMAGE_dlogic" << testSites().homePage;
    QTest::newRow("site") << "Image2" << testSites().site;
}

void ArtTest::logosAreLinks()
{
    QFETCH(QString, logo);
    QFETCH(QUrl, address);
    UiFixture f;
    TForm1 w(f.places());
    // Set before the window is shown and clicked, so the logos link to the loopback addresses.
    w.setSiteAddresses(testSites());
    QList<QUrl> opened;
    // Records each address and reports success, in place of opening it.
    w.setOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    w.show();
    // The logo is clicked with the About panel shown.
    w.AboutPanelClick();
    QTest::mouseClick(w.findChild<QLabel*>(logo), Qt::LeftButton);
    // Exactly one address opened, and it is the row's.
    QCOMPARE(opened, QList<QUrl>({address}));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The program's style is applied before any window is made, as the tests compare the icons as
    // the program shows them.
    applyProgramStyle(app);
    ArtTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ArtTest.moc"
