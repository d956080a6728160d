/*
 * Builds the web addresses from built-in defaults and overrides them from the "web" group of an
 * optional INI file. updateUrl keeps the site's scheme and host and puts the fixed update path in
 * place of its path.
 */
#include "ui/SiteAddresses.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

void take(QSettings& file, const char* key, QUrl& address)
{
    // StrictMode refuses malformed text instead of repairing it; a missing key yields no http or
    // https scheme, so the default stays.
    const QUrl url(file.value(QLatin1String(key)).toString(), QUrl::StrictMode);
    // Anything else would hand a local file or program to the system's opener.
    if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
        address = url;
}

} // namespace

QUrl SiteAddresses::updateUrl() const
{
    QUrl url = site;
    url.setPath(updatePath());
    return url;
}

SiteAddresses SiteAddresses::load(const QString& folder)
{
    SiteAddresses addresses;
    const QString path = QDir(folder).filePath(fileName());
    // Without the file the defaults come back unchanged, and no file is created.
    if (!QFileInfo::exists(path))
        return addresses;
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("web"));
    take(file, "site", addresses.site);
    take(file, "home", addresses.homePage);
    take(file, "forum", addresses.forum);
    return addresses;
}
