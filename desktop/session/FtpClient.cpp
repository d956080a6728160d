#include "session/FtpClient.h"

#include "core/Error.h"
#include "core/ReceiverText.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <utility>

namespace {

struct CurlCleanup
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

struct CurlMultiCleanup
{
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;

// The longest the request loop sleeps without looking at the transfer again.
// libcurl can settle a step without asking to be called back soon (after a
// PASV reply it waits up to a second before opening the data connection);
// the short wait keeps those steps from adding up over many small requests.
constexpr int StepWaitMs = 4;

struct SlistFree
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, SlistFree>;

struct Reply
{
    int code = 0;
    QString text;
};

void initCurlOnce()
{
    // Not thread-safe in libcurl; the first client is made on the UI thread.
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK)
        throw Error(QStringLiteral("can't start libcurl: %1").arg(QString::fromUtf8(curl_easy_strerror(rc))));
}

long wholeSeconds(int ms)
{
    return std::max(1L, (long(ms) + 999) / 1000);
}

// The host goes into the URL: a name or an IPv4 address, nothing that could
// add a user, a port or a path.
void checkHost(const QString& host)
{
    bool ok = !host.isEmpty();
    for (QChar c : host) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                             c == u'.' || c == u'-' || c == u'_';
        ok = ok && allowed;
    }
    if (!ok)
        throw Error(QStringLiteral("can't connect to \"%1\": not a host name or IP address").arg(host));
}

// Paths and masks end up on the control connection as command text; a line
// break in one would start a command of its own.
void checkCommandText(const QString& text, const QString& what)
{
    for (QChar c : text) {
        if (c == u'\r' || c == u'\n' || c == u'\0')
            throw Error(QStringLiteral("can't use %1 \"%2\": it contains a line break").arg(what, text));
    }
}

// "/tmp/a b" becomes "%2Ftmp/a%20b": curl then sends the path whole
// ("STOR /tmp/a b") instead of changing folder by folder.
QByteArray urlPath(const QString& absolutePath)
{
    QByteArray out = "%2F";
    const QStringList segments = absolutePath.mid(1).split(u'/');
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (i > 0)
            out += '/';
        out += toReceiverText(segments[i], QStringLiteral("the path ") + absolutePath).toPercentEncoding();
    }
    return out;
}

} // namespace

struct FtpClient::Impl
{
    // The multi handle owns the connection cache, so it lives as long as the
    // login; the easy handle carries one request at a time.
    CurlMulti multi;
    CurlHandle curl;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    QString host;
    int port = 21;
    QByteArray user;
    QByteArray password;
    QString currentDir;
    bool connected = false;
    bool busy = false;
    Progress progress;
    Pump pump;
    int connectMs = 10000;
    int stallMs = 30000;
    // A shorter reply bound for the next request only (0: stallMs).
    int replyMs = 0;

    // State of the running request, read by the callbacks.
    QList<Reply> replies;
    QByteArray pendingReply;
    QByteArray body;
    QFile* file = nullptr;
    QString fileError;
    bool reportProgress = false;
    std::exception_ptr hookError;

    template <typename T> void set(CURLoption option, T value)
    {
        const CURLcode rc = curl_easy_setopt(curl.get(), option, value);
        if (rc != CURLE_OK)
            throw Error(QStringLiteral("can't set up the FTP request: %1 (option %2)")
                            .arg(QString::fromUtf8(curl_easy_strerror(rc)))
                            .arg(int(option)));
    }

    QString resolve(const QString& path) const
    {
        checkCommandText(path, QStringLiteral("the path"));
        if (path.startsWith(u'/'))
            return path;
        if (currentDir.endsWith(u'/'))
            return currentDir + path;
        return currentDir + u'/' + path;
    }

    QByteArray url(const QByteArray& path) const
    {
        return "ftp://" + host.toUtf8() + ':' + QByteArray::number(port) + '/' + path;
    }

    // Starts a request on the kept handle: reset forgets the last request's
    // options but keeps its logged-in connection for this one.
    void prepare(const QByteArray& path)
    {
        if (!multi) {
            multi.reset(curl_multi_init());
            if (!multi)
                throw Error(QStringLiteral("can't start an FTP request: libcurl has no multi handle"));
        }
        if (!curl) {
            curl.reset(curl_easy_init());
            if (!curl)
                throw Error(QStringLiteral("can't start an FTP request: libcurl has no handle"));
        } else {
            curl_easy_reset(curl.get());
        }
        errorBuffer[0] = '\0';
        set(CURLOPT_ERRORBUFFER, errorBuffer);
        set(CURLOPT_URL, url(path).constData());
        set(CURLOPT_PROTOCOLS_STR, "ftp");
        set(CURLOPT_USERNAME, user.constData());
        set(CURLOPT_PASSWORD, password.constData());
        // The receivers' old servers may not know EPSV.
        set(CURLOPT_FTP_USE_EPSV, 0L);
        set(CURLOPT_TCP_NODELAY, 1L);
        // A receiver that loses power leaves a connection that never ends.
        set(CURLOPT_TCP_KEEPALIVE, 1L);
        set(CURLOPT_TCP_KEEPIDLE, 10L);
        set(CURLOPT_TCP_KEEPINTVL, 5L);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
        set(CURLOPT_CONNECTTIMEOUT_MS, long(connectMs));
        set(CURLOPT_SERVER_RESPONSE_TIMEOUT, wholeSeconds(replyMs > 0 ? replyMs : stallMs));
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, wholeSeconds(stallMs));
        set(CURLOPT_HEADERFUNCTION, &Impl::onHeader);
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_WRITEFUNCTION, &Impl::onWrite);
        set(CURLOPT_WRITEDATA, this);
        set(CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
        set(CURLOPT_XFERINFODATA, this);
        set(CURLOPT_NOPROGRESS, 0L);
        replies.clear();
        pendingReply.clear();
        body.clear();
        file = nullptr;
        fileError.clear();
        reportProgress = false;
        hookError = nullptr;
    }

    CURLcode perform()
    {
        const CURLcode rc = drive();
        file = nullptr;
        reportProgress = false;
        if (hookError)
            std::rethrow_exception(std::exchange(hookError, nullptr));
        return rc;
    }

    // Runs the prepared request to its end on the multi handle.
    CURLcode drive()
    {
        CURLMcode mc = curl_multi_add_handle(multi.get(), curl.get());
        if (mc != CURLM_OK)
            throw Error(QStringLiteral("can't start an FTP request: %1").arg(QString::fromUtf8(curl_multi_strerror(mc))));
        int running = 1;
        while (mc == CURLM_OK) {
            mc = curl_multi_perform(multi.get(), &running);
            if (mc != CURLM_OK || running == 0)
                break;
            long waitMs = -1;
            curl_multi_timeout(multi.get(), &waitMs);
            if (waitMs < 0 || waitMs > StepWaitMs)
                waitMs = StepWaitMs;
            mc = curl_multi_poll(multi.get(), nullptr, 0, int(waitMs), nullptr);
        }
        CURLcode rc = CURLE_OK;
        if (mc != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            std::snprintf(errorBuffer, sizeof errorBuffer, "%s", curl_multi_strerror(mc));
        } else {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl.get())
                    rc = msg->data.result;
        }
        curl_multi_remove_handle(multi.get(), curl.get());
        return rc;
    }

    // Drops the connection. Closing it sends QUIT and waits for the reply as
    // long as the last request added to the multi handle allowed: a receiver
    // that stopped answering must not hold the caller for long.
    void disconnect()
    {
        if (multi && curl) {
            curl_easy_reset(curl.get());
            curl_easy_setopt(curl.get(), CURLOPT_SERVER_RESPONSE_TIMEOUT, 2L);
            curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 3L);
            curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
            if (curl_multi_add_handle(multi.get(), curl.get()) == CURLM_OK)
                curl_multi_remove_handle(multi.get(), curl.get());
        }
        curl.reset();
        multi.reset();
    }

    QString reason(CURLcode rc) const
    {
        if (rc == CURLE_ABORTED_BY_CALLBACK)
            return QStringLiteral("cancelled");
        if (rc == CURLE_WRITE_ERROR && !fileError.isEmpty())
            return fileError;
        if (rc == CURLE_READ_ERROR && !fileError.isEmpty())
            return fileError;
        const QString text = QString::fromUtf8(errorBuffer).trimmed();
        return text.isEmpty() ? QString::fromUtf8(curl_easy_strerror(rc)) : text;
    }

    // One command on the control connection; failing replies are the
    // caller's to judge (curl's "*" prefix keeps it from failing on them).
    Reply command(const QByteArray& line, const QString& verbAndObject)
    {
        prepare("%2F");
        CurlList quote(curl_slist_append(nullptr, ("*" + line).constData()));
        if (!quote)
            throw Error(QStringLiteral("can't %1: out of memory").arg(verbAndObject));
        set(CURLOPT_QUOTE, quote.get());
        set(CURLOPT_NOBODY, 1L);
        const CURLcode rc = perform();
        if (rc != CURLE_OK)
            throw Error(QStringLiteral("can't %1: %2").arg(verbAndObject, reason(rc)));
        if (replies.isEmpty())
            throw Error(QStringLiteral("can't %1: the server sent no reply").arg(verbAndObject));
        return replies.last();
    }

    void requireConnected(const QString& verbAndObject) const
    {
        if (!connected)
            throw Error(QStringLiteral("can't %1: not connected").arg(verbAndObject));
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* d = static_cast<Impl*>(user);
        const QByteArray line(data, qsizetype(size * count));
        d->pendingReply += line;
        // A reply ends with "ddd text"; the lines before it in a multi-line
        // reply start with "ddd-".
        if (line.size() >= 4 && std::isdigit(uchar(line[0])) && std::isdigit(uchar(line[1])) &&
            std::isdigit(uchar(line[2])) && line[3] == ' ') {
            d->replies.append({line.left(3).toInt(), fromReceiverText(d->pendingReply).trimmed()});
            d->pendingReply.clear();
        }
        return size * count;
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* user)
    {
        auto* d = static_cast<Impl*>(user);
        const qint64 length = qint64(size * count);
        if (!d->file) {
            d->body.append(data, length);
            return size * count;
        }
        if (d->file->write(data, length) != length) {
            d->fileError = d->file->errorString();
            return 0;
        }
        return size * count;
    }

    static size_t onRead(char* buffer, size_t size, size_t count, void* user)
    {
        auto* d = static_cast<Impl*>(user);
        const qint64 n = d->file->read(buffer, qint64(size * count));
        if (n < 0) {
            d->fileError = d->file->errorString();
            return CURL_READFUNC_ABORT;
        }
        return size_t(n);
    }

    static int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
    {
        auto* d = static_cast<Impl*>(user);
        // Nothing may be thrown through libcurl: keep it for perform().
        try {
            if (d->pump && !d->pump())
                return 1;
            if (!d->reportProgress || !d->progress)
                return 0;
            return d->progress(qint64(downloaded + uploaded)) ? 0 : 1;
        } catch (...) {
            d->hookError = std::current_exception();
            return 1;
        }
    }
};

namespace {

class BusyScope
{
public:
    explicit BusyScope(bool& busy) : m_busy(busy)
    {
        Q_ASSERT_X(!busy, "FtpClient", "FTP operation started inside another one");
        if (busy)
            throw Error(QStringLiteral("can't use the FTP connection: another operation is running on it"));
        busy = true;
    }
    ~BusyScope() { m_busy = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& m_busy;
};

} // namespace

FtpClient::FtpClient() : d(std::make_unique<Impl>())
{
    initCurlOnce();
}

FtpClient::~FtpClient()
{
    quit();
}

void FtpClient::FTPConnect(const QString& host, const QString& user, const QString& password, int port)
{
    BusyScope scope(d->busy);
    checkHost(host);
    if (port <= 0 || port > 65535)
        throw Error(QStringLiteral("can't connect to %1: port %2 is out of range").arg(host).arg(port));
    // A new login always starts on a new connection.
    d->disconnect();
    d->connected = false;
    d->currentDir.clear();
    d->host = host;
    d->port = port;
    d->user = toReceiverText(user, QStringLiteral("the login name"));
    d->password = toReceiverText(password, QStringLiteral("the password"));

    d->prepare("%2F");
    CurlList quote(curl_slist_append(nullptr, "TYPE I"));
    if (!quote)
        throw Error(QStringLiteral("can't connect to %1: out of memory").arg(host));
    d->set(CURLOPT_QUOTE, quote.get());
    d->set(CURLOPT_NOBODY, 1L);
    const CURLcode rc = d->perform();
    if (rc != CURLE_OK) {
        const QString why = d->reason(rc);
        d->disconnect();
        throw Error(QStringLiteral("can't connect to %1:%2: %3").arg(host).arg(port).arg(why));
    }
    const char* entry = nullptr;
    if (curl_easy_getinfo(d->curl.get(), CURLINFO_FTP_ENTRY_PATH, &entry) != CURLE_OK || !entry || !*entry)
        entry = "/";
    d->currentDir = fromReceiverText(entry);
    d->connected = true;
}

bool FtpClient::connected() const
{
    return d->connected;
}

void FtpClient::quit()
{
    // Dropping the handle from inside one of its own callbacks would pull
    // the connection from under the running transfer.
    Q_ASSERT_X(!d->busy, "FtpClient", "quit inside an FTP operation");
    if (d->busy)
        return;
    d->disconnect();
    d->connected = false;
    d->currentDir.clear();
}

void FtpClient::setProgress(Progress progress)
{
    d->progress = std::move(progress);
}

void FtpClient::setPump(Pump pump)
{
    d->pump = std::move(pump);
}

bool FtpClient::busy() const
{
    return d->busy;
}

void FtpClient::setTimeouts(int connectMs, int stallMs)
{
    d->connectMs = std::max(1, connectMs);
    d->stallMs = std::max(1, stallMs);
}

void FtpClient::FtpPut(const QString& localFile, const QString& remotePath)
{
    BusyScope scope(d->busy);
    const QString what = QStringLiteral("upload %1 to %2").arg(localFile, remotePath);
    d->requireConnected(what);
    const QString target = d->resolve(remotePath);
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("can't %1: %2").arg(what, file.errorString()));

    d->prepare(urlPath(target));
    d->set(CURLOPT_UPLOAD, 1L);
    d->set(CURLOPT_READFUNCTION, &Impl::onRead);
    d->set(CURLOPT_READDATA, d.get());
    d->set(CURLOPT_INFILESIZE_LARGE, curl_off_t(file.size()));
    d->file = &file;
    d->reportProgress = true;
    const CURLcode rc = d->perform();
    if (rc != CURLE_OK)
        throw Error(QStringLiteral("can't %1: %2").arg(what, d->reason(rc)));

    // A data connection cut by the network looks like the end of the file
    // to many servers, which then report success for a truncated copy.
    const qint64 sent = file.pos();
    const Reply reply = d->command("SIZE " + toReceiverText(target, QStringLiteral("the path")), what);
    if (reply.code == 213 && reply.text.mid(4).trimmed().toLongLong() != sent)
        throw Error(QStringLiteral("can't %1: the receiver has %2 of %3 bytes")
                        .arg(what, reply.text.mid(4).trimmed(), QString::number(sent)));
}

void FtpClient::FtpGet(const QString& remotePath, const QString& localFile)
{
    BusyScope scope(d->busy);
    const QString what = QStringLiteral("download %1 to %2").arg(remotePath, localFile);
    d->requireConnected(what);
    const QString source = d->resolve(remotePath);
    // NewOnly makes the check and the creation one step.
    QFile file(localFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const QString why =
            QFile::exists(localFile) ? QStringLiteral("the local file already exists") : file.errorString();
        throw Error(QStringLiteral("can't %1: %2").arg(what, why));
    }
    try {
        d->prepare(urlPath(source));
        d->file = &file;
        d->reportProgress = true;
        const CURLcode rc = d->perform();
        if (rc != CURLE_OK)
            throw Error(QStringLiteral("can't %1: %2").arg(what, d->reason(rc)));
        if (!file.flush())
            throw Error(QStringLiteral("can't %1: %2").arg(what, file.errorString()));
        file.close();
    } catch (...) {
        file.close();
        file.remove();
        throw;
    }
}

qint64 FtpClient::FtpSize(const QString& remotePath)
{
    BusyScope scope(d->busy);
    const QString what = QStringLiteral("read the size of %1").arg(remotePath);
    d->requireConnected(what);
    const QString target = d->resolve(remotePath);
    const Reply reply = d->command("SIZE " + toReceiverText(target, QStringLiteral("the path")), what);
    if (reply.code != 213)
        return -1;
    bool ok = false;
    const qint64 size = reply.text.mid(4).trimmed().toLongLong(&ok);
    if (!ok || size < 0)
        throw Error(QStringLiteral("can't %1: unexpected reply \"%2\"").arg(what, reply.text));
    return size;
}

void FtpClient::FtpDelete(const QString& remotePath)
{
    BusyScope scope(d->busy);
    const QString what = QStringLiteral("delete %1").arg(remotePath);
    d->requireConnected(what);
    const Reply reply = d->command("DELE " + toReceiverText(d->resolve(remotePath), QStringLiteral("the path")), what);
    if (reply.code != 250)
        throw Error(QStringLiteral("can't %1: %2").arg(what, reply.text));
}

void FtpClient::FtpChangeDir(const QString& path)
{
    BusyScope scope(d->busy);
    const QString what = QStringLiteral("change to folder %1").arg(path);
    d->requireConnected(what);
    const QString target = d->resolve(path);
    const Reply reply = d->command("CWD " + toReceiverText(target, QStringLiteral("the path")), what);
    if (reply.code != 250)
        throw Error(QStringLiteral("can't %1: %2").arg(what, reply.text));
    d->currentDir = QDir::cleanPath(target);
}

QString FtpClient::FtpCurrentDir() const
{
    return d->currentDir;
}

QStringList FtpClient::FtpList(const QString& mask, bool details)
{
    BusyScope scope(d->busy);
    const QString what = QStringLiteral("list %1").arg(mask.isEmpty() ? d->currentDir : d->currentDir + u' ' + mask);
    d->requireConnected(what);
    checkCommandText(mask, QStringLiteral("the mask"));

    QByteArray folder = urlPath(d->currentDir);
    if (!folder.endsWith('/'))
        folder += '/';
    d->prepare(folder);
    // The listing runs in the server's own folder. Our CWD comes first so
    // that a folder curl believes it is already in is the right one too.
    d->set(CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    CurlList quote(
        curl_slist_append(nullptr, ("CWD " + toReceiverText(d->currentDir, QStringLiteral("the path"))).constData()));
    if (!quote)
        throw Error(QStringLiteral("can't %1: out of memory").arg(what));
    d->set(CURLOPT_QUOTE, quote.get());
    QByteArray request = details ? "LIST" : "NLST";
    if (!mask.isEmpty())
        request += ' ' + toReceiverText(mask, QStringLiteral("the path"));
    d->set(CURLOPT_CUSTOMREQUEST, request.constData());
    const CURLcode rc = d->perform();
    if (rc != CURLE_OK)
        throw Error(QStringLiteral("can't %1: %2").arg(what, d->reason(rc)));

    QStringList lines;
    for (QByteArray line : d->body.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(fromReceiverText(line));
    }
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool FtpClient::answers(int replyMs)
{
    if (!d->connected || d->busy)
        return true;
    d->replyMs = replyMs;
    try {
        FtpNoop();
    } catch (const Error&) {
        d->replyMs = 0;
        return false;
    }
    d->replyMs = 0;
    return true;
}

void FtpClient::FtpNoop()
{
    BusyScope scope(d->busy);
    const QString what = QStringLiteral("keep the FTP connection alive");
    d->requireConnected(what);
    const Reply reply = d->command("NOOP", what);
    if (reply.code / 100 != 2)
        throw Error(QStringLiteral("can't %1: %2").arg(what, reply.text));
}
