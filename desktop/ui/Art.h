#pragma once

#include <QIcon>
#include <QStringList>

class QLabel;

// Our own pictures: SVG files compiled in under :/art, drawn at the size and
// pixel density they are shown at.
namespace Art {

inline constexpr char flashIcon[] = ":/art/flash.svg";
inline constexpr char multibootIcon[] = ":/art/multiboot.svg";
inline constexpr char configureIcon[] = ":/art/configure.svg";
inline constexpr char makerLogo[] = ":/art/corvane-logo.svg";
inline constexpr char siteLogo[] = ":/art/corvane-site.svg";
inline constexpr char nfsPicture[] = ":/art/nfs.svg";
inline constexpr char cfPicture[] = ":/art/cf.svg";
inline constexpr char usbPicture[] = ":/art/usb.svg";
inline constexpr char hddPicture[] = ":/art/hdd.svg";

// Every picture the windows show.
QStringList all();

// An icon that stays crisp at any size.
QIcon icon(const char* path);

// Shows the picture in label, as large as its contents allow with its own
// proportions kept.
void show(QLabel* label, const char* path);

} // namespace Art
