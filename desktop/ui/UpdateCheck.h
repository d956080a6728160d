#pragma once

#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

// Asks the product's site for the latest version's number.
class UpdateCheck
{
public:
    struct Result
    {
        enum class Verdict { Newer, UpToDate, Failed };
        Verdict verdict = Verdict::Failed;
        // The site's version text (Newer) or why the fetch failed (Failed).
        QString text;
    };

    // What a fetched body means for the running version. Blanks and line
    // ends around the number don't make it a different version.
    static Result judge(const QByteArray& body, const QString& current);

    // One GET, running the event loop until it ends or timeoutMs passes.
    Result fetch(const QUrl& url, const QString& current, int timeoutMs = 15000);

private:
    QNetworkAccessManager m_network;
};
