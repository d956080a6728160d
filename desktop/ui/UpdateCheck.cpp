/*
 * Performs a blocking version check. fetch() sends one GET, spins a local event loop until the
 * reply finishes, and hands the body to judge(), which compares the trimmed text with the running
 * version. While the loop runs, m_running points at the reply so that abort() can cancel it.
 */
#include "ui/UpdateCheck.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

UpdateCheck::Result UpdateCheck::judge(const QByteArray& body, const QString& current)
{
    // A body of "2.1\r\n" trims to "2.1"; an empty body counts as up to date.
    const QString version = QString::fromLatin1(body).trimmed();
    if (!version.isEmpty() && version != current)
        return {Result::Verdict::Newer, version};
    return {Result::Verdict::UpToDate, {}};
}

void UpdateCheck::abort()
{
    if (m_running)
        m_running->abort();
}

UpdateCheck::Result UpdateCheck::fetch(const QUrl& url, const QString& current, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    // Always asks the network, never a cached copy.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    std::unique_ptr<QNetworkReply> reply(m_network.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    m_running = reply.get();
    // A reply that has already finished skips the loop, which would otherwise wait for a signal
    // that has already passed.
    if (!reply->isFinished())
        loop.exec();
    // Cleared before the reply is deleted on return, so abort() can't reach a freed reply.
    m_running = nullptr;
    if (reply->error() != QNetworkReply::NoError)
        return {Result::Verdict::Failed, reply->errorString()};
    return judge(reply->readAll(), current);
}
