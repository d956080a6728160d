#pragma once

#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

class QNetworkReply;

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

    // One GET, running the event loop until it ends, timeoutMs passes or
    // abort() is called.
    Result fetch(const QUrl& url, const QString& current, int timeoutMs = 15000);
    // Ends the running fetch as failed; nothing when none runs.
    void abort();

private:
    QNetworkAccessManager m_network;
    QNetworkReply* m_running = nullptr;
};
