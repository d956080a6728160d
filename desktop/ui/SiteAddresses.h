#pragma once

#include <QString>
#include <QUrl>

// The product's web addresses: its site (which also serves the update file),
// the product's home page there and the support forum. Kept in an optional
// settings file beside the others, so a site move needs no new program.
class SiteAddresses
{
public:
    static QString fileName() { return QStringLiteral("brindlewick-sites.ini"); }
    // Where the site keeps the latest version's number.
    static QString updatePath() { return QStringLiteral("/Ricevitori/DreamBox/Software/Brindlewick/KXversion.txt"); }

    QUrl site = QUrl(QStringLiteral("http://www.corvane.example/"));
    QUrl homePage = QUrl(QStringLiteral("http://www.corvane.example/Ricevitori/DreamBox/Software/Brindlewick/"));
    QUrl forum = QUrl(QStringLiteral("http://forum.corvane.example/"));

    QUrl updateUrl() const;

    // The defaults, with whatever the file in folder sets; only http and
    // https addresses are taken.
    static SiteAddresses load(const QString& folder);
};
