// Renders the boot menu's font and banner from a free font into the boot
// menu's own glyph encoding, as a C header: a 132-unit cell counted upward
// from the bottom, the baseline at cell 30, capitals up to cell 120; each
// glyph a stream of run commands (start, length) and column commands
// (0x80 | repeat, 0xC0 | repeat for the last one).
//
// fontgen FONT.ttf OUT.h
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <cstdio>
#include <vector>

namespace {

constexpr int Cell = 132;
constexpr int Baseline = 30;
constexpr int CapTop = 120;
// Run starts are bytes below 0x80: what lies above is not drawn.
constexpr int MaxStart = 127;

struct Column
{
    std::vector<std::pair<int, int>> runs; // start cell, length
    bool operator==(const Column&) const = default;
};

std::vector<Column> columns(const QImage& glyph)
{
    std::vector<Column> out;
    for (int x = 0; x < glyph.width(); ++x) {
        Column c;
        int start = -1;
        for (int cell = 0; cell <= Cell; ++cell) {
            const bool on = cell < Cell && qAlpha(glyph.pixel(x, Cell - 1 - cell)) >= 128;
            if (on && start < 0)
                start = cell;
            if (!on && start >= 0) {
                if (start <= MaxStart)
                    c.runs.push_back({start, std::min(cell - start, 127)});
                start = -1;
            }
        }
        out.push_back(c);
    }
    return out;
}

QByteArray encode(const std::vector<Column>& cols)
{
    QByteArray bytes;
    for (size_t i = 0; i < cols.size();) {
        size_t n = 1;
        while (i + n < cols.size() && n < 63 && cols[i + n] == cols[i])
            ++n;
        for (const auto& [start, length] : cols[i].runs)
            bytes += char(start), bytes += char(length);
        const bool last = i + n == cols.size();
        bytes += char((last ? 0xC0 : 0x80) | int(n));
        i += n;
    }
    return bytes;
}

QImage render(const QFont& font, const QString& text, int width, qreal squeeze)
{
    QImage image(width, Cell, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Hard edges: grey edge pixels would only add runs to every column.
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setFont(font);
    p.setPen(Qt::black);
    p.scale(squeeze, 1);
    p.drawText(QPointF(0, Cell - 1 - Baseline + 1), text);
    return image;
}

// A hollow box: what a character the font lacks is drawn as.
QImage substitute()
{
    QImage image(40, Cell, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(QPen(Qt::black, 6));
    p.drawRect(QRect(7, Cell - 1 - CapTop, 26, CapTop - Baseline));
    return image;
}

void writeArray(QTextStream& out, const char* decl, const QByteArray& bytes)
{
    out << decl << " = {";
    for (int i = 0; i < bytes.size(); ++i)
        out << (i % 16 ? " " : "\n    ") << int(uchar(bytes[i])) << ',';
    out << "\n};\n";
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: fontgen FONT.ttf OUT.h\n");
        return 2;
    }
    const int id = QFontDatabase::addApplicationFont(QString::fromLocal8Bit(argv[1]));
    if (id < 0) {
        std::fprintf(stderr, "fontgen: can't load %s\n", argv[1]);
        return 1;
    }
    QFont font(QFontDatabase::applicationFontFamilies(id).value(0));
    font.setHintingPreference(QFont::PreferNoHinting);
    // Capitals from the baseline to cell 120.
    font.setPixelSize(100);
    font.setPixelSize(int(100.0 * (CapTop - Baseline) / QFontMetricsF(font).capHeight() + 0.5));
    const QFontMetricsF metrics(font);
    // A narrow face, as TV menus have: "W" 63 columns wide, so that an image
    // name of 22 characters fits the selection bar at the menu's height.
    const qreal squeeze = 63.0 / metrics.horizontalAdvance(QStringLiteral("W"));

    // Offset 0 means "no glyph": the stream starts with one unused byte.
    QByteArray stream(1, '\0');
    // Every printable ASCII character; the others (Latin-1 letters
    // included: the receiver's program must stay small) are drawn as the
    // substitute box at 127.
    std::vector<quint32> index(256, 0);
    for (int code = 32; code < 127; ++code) {
        const QString text = QString(QChar(code));
        if (!metrics.inFontUcs4(uint(code)))
            continue;
        const int width = std::max(1, int(metrics.horizontalAdvance(text) * squeeze + 0.5));
        index[size_t(code)] = quint32(stream.size());
        stream += encode(columns(render(font, text, width, squeeze)));
    }
    index[127] = quint32(stream.size());
    stream += encode(columns(substitute()));

    // The banner: the product's name set vertically, light on a ramp that
    // darkens downwards, in the grey indices 16 to 255.
    QImage banner(250, 25, QImage::Format_Grayscale8);
    for (int x = 0; x < 250; ++x)
        for (int y = 0; y < 25; ++y)
            banner.setPixel(x, y, qRgb(0, 0, 0));
    {
        QPainter p(&banner);
        QLinearGradient ramp(0, 0, 250, 0);
        // Turned upright below, the right end is the top: light there.
        ramp.setColorAt(0, QColor(24, 24, 24));
        ramp.setColorAt(1, QColor(150, 150, 150));
        p.fillRect(banner.rect(), ramp);
        QFont name(font);
        name.setPixelSize(19);
        name.setBold(true);
        p.setFont(name);
        p.setPen(QColor(250, 250, 250));
        p.drawText(banner.rect(), Qt::AlignCenter, QStringLiteral("Brindlewick PRO"));
    }
    // Turned upright: read from the bottom up, as on a book's spine.
    const QImage upright = banner.transformed(QTransform().rotate(-90));
    QByteArray pixels;
    for (int y = 0; y < upright.height(); ++y)
        for (int x = 0; x < upright.width(); ++x)
            pixels += char(std::max(16, qGray(upright.pixel(x, y))));

    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "fontgen: can't write %s\n", argv[2]);
        return 1;
    }
    QTextStream out(&file);
    out << "/* Made by fontgen from " << QFontDatabase::applicationFontFamilies(id).value(0)
        << ": do not edit. */\n#include <stdint.h>\n\n";
    out << "#define KX_GLYPH_BYTES " << stream.size() << "\n";
    out << "#define KX_BANNER_W " << upright.width() << "\n#define KX_BANNER_H " << upright.height() << "\n";
    out << "static const uint32_t kx_font_index[256] = {";
    for (size_t i = 0; i < index.size(); ++i)
        out << (i % 8 ? " " : "\n    ") << index[i] << "u,";
    out << "\n};\n";
    writeArray(out, "static const unsigned char kx_font_glyphs[KX_GLYPH_BYTES]", stream);
    writeArray(out, "static const unsigned char kx_banner[KX_BANNER_W * KX_BANNER_H]", pixels);
    return 0;
}
