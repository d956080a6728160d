/*
 * Draws a boot menu preview without a receiver, using the kxpro C code. It reads a configuration,
 * or takes its defaults when no path is given, and sorts the requested images by device. Each
 * device's names are written as a listing file into a temporary folder and fed through
 * kx_add_listing after the flash's own entry. The first screen is then drawn into a
 * one-byte-per-pixel buffer, and palette indices are turned into an ARGB image. executeLocal
 * parses the options, fills in the model and kernel defaults and saves the PNG.
 */
#include "cli/BootMenuVerb.h"

#include "core/Error.h"

extern "C" {
#include "kxpro.h"
}

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstring>
#include <vector>

QImage BootMenuVerb::preview(const QString& cfgPath, const QStringList& images, const QString& model,
                             const QString& kernel)
{
    kx_config cfg;
    const QByteArray path = QFile::encodeName(cfgPath);
    // An empty cfgPath is passed as null, not as an empty string.
    kx_read_config(cfgPath.isEmpty() ? nullptr : path.constData(), &cfg);

    // The names go through the listing rule the receiver applies, device by
    // device in its scan order.
    static const char* const devices[] = {"cf", "usb", "hdd", "nfs"};
    QStringList listed[4];
    for (const QString& item : images) {
        const qsizetype colon = item.indexOf(QLatin1Char(':'));
        // Without a colon, indexOf gives -1, so the device is cf and mid(0) keeps the whole name.
        // For example, "USB:alpha" goes to usb as "alpha", and "beta" goes to cf as "beta".
        const QString device = colon < 0 ? QStringLiteral("cf") : item.left(colon).toLower();
        int d = 0;
        while (d < 4 && device != QLatin1String(devices[d]))
            d++;
        // A device outside the table leaves d at 4 and stops the preview.
        if (d == 4)
            throw Error(QStringLiteral("can't preview %1: the device is cf, usb, hdd or nfs").arg(item));
        listed[d] << item.mid(colon + 1);
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        throw Error(QStringLiteral("can't make a temporary folder"));
    kx_menu menu{};
    // The flash's entry as the receiver writes it, cut to an entry's length.
    const QByteArray flash = (model + QStringLiteral(" FlashImage ") + kernel).toLatin1().left(KX_NAME_MAX);
    // menu was zero-initialised, so whatever entry 0 leaves unused stays zero.
    std::memcpy(menu.entries[0], flash.constData(), size_t(flash.size()));
    // Only cf, usb and hdd get an end marker; nfs, last in the order, has none.
    int* ends[] = {&menu.cf_end, &menu.usb_end, &menu.hdd_end};
    for (int d = 0; d < 4; d++) {
        QFile listing(dir.filePath(QLatin1String(devices[d])));
        if (!listing.open(QIODevice::WriteOnly))
            throw Error(QStringLiteral("can't write %1: %2").arg(listing.fileName(), listing.errorString()));
        for (const QString& name : listed[d])
            listing.write(name.toLatin1() + '\n');
        listing.close();
        int found = 0;
        // An empty device still gets its listing file written, but kx_add_listing is skipped for
        // it.
        if (!listed[d].isEmpty())
            kx_add_listing(&menu, QFile::encodeName(listing.fileName()).constData(), cfg.default_image, &found);
        // The marker is set after that device's listing is added, so it reflects the entries
        // counted so far, even when the device added none.
        if (d < 3)
            *ends[d] = menu.count + 1;
    }
    // A default entry beyond the entries added falls back to entry 0, the flash's.
    if (menu.default_entry > menu.count)
        menu.default_entry = 0;

    std::vector<unsigned char> screen(size_t(KX_WIDTH) * KX_HEIGHT);
    kx_attach_screen(screen.data(), KX_WIDTH);
    kx_screen_colours();
    kx_clear_screen();
    int first = 0, row = 0;
    unsigned char label[50 * 40];
    // first and row both start at 0, giving the menu's first screen; kx_device_label then gets
    // entry first + row.
    kx_menu_frame(&menu, &first, &row, label);
    kx_device_label(&menu, first + row, label);

    // Where the colour map makes a colour transparent the TV shows its picture: so does the PNG.
    QImage image(KX_WIDTH, KX_HEIGHT, QImage::Format_ARGB32);
    for (int y = 0; y < KX_HEIGHT; y++)
        for (int x = 0; x < KX_WIDTH; x++) {
            const int i = screen[size_t(y) * KX_WIDTH + size_t(x)];
            // Each palette channel is shifted right by 8, for example 0xFF00 to 0xFF. The fourth
            // channel is transparency, so alpha is 255 minus it, and a value of 0xFF00 there
            // becomes fully transparent.
            image.setPixel(x, y, qRgba(kx_palette(0)[i] >> 8, kx_palette(1)[i] >> 8, kx_palette(2)[i] >> 8,
                                       255 - (kx_palette(3)[i] >> 8)));
        }
    return image;
}

int BootMenuVerb::executeLocal(QTextStream& out, QTextStream& err, const QStringList& arguments)
{
    QStringList args = arguments;
    // takeOption removes each option and its value from args, so what remains must be exactly
    // "preview".
    const QString cfg = takeOption(args, QStringLiteral("--cfg"));
    const QString images = takeOption(args, QStringLiteral("--images"));
    const QString target = takeOption(args, QStringLiteral("--out"));
    QString model = takeOption(args, QStringLiteral("--model")), kernel = takeOption(args, QStringLiteral("--kernel"));
    // Any leftover word, or a missing --out, is a usage error; as a thrown Error it exits with 2
    // through Cli::run.
    if (args != QStringList{QStringLiteral("preview")} || target.isEmpty())
        throw Error(QStringLiteral("bootmenu takes ") + BootMenuVerb::arguments());
    if (!cfg.isEmpty() && !QFile::exists(cfg))
        throw Error(QStringLiteral("can't read %1: no such file").arg(cfg));
    // SkipEmptyParts drops blanks, so "a,,usb:b," gives two images; without --images the list is
    // empty and only the flash entry is drawn.
    const QImage image = preview(cfg, images.split(QLatin1Char(','), Qt::SkipEmptyParts),
                                 model.isEmpty() ? QStringLiteral("DM7000") : model,
                                 kernel.isEmpty() ? QStringLiteral("2.4.20") : kernel);
    // A failed save returns 1 rather than throwing, which would exit with 2.
    if (!image.save(target, "PNG")) {
        err << "brindlewick-cli: can't write " << target << '\n';
        return 1;
    }
    out << target << '\n';
    return 0;
}
