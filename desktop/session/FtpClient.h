#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The session's FTP connection to the receiver: one libcurl easy handle kept
// for the whole session (its control connection is reused by every
// operation), passive data connections, binary type, Nagle off. Remote paths
// are the receiver's own; relative ones are taken from the client-side
// current folder that FtpChangeDir sets. Every failure throws Error
// ("can't <verb> <object>: <reason>").
//
// Not re-entrant: the progress hook pumps events, and code run from there
// must not call this client again (busy() tells; a keep-alive asked for then
// is skipped by its caller).
class FtpClient
{
public:
    // Bytes moved so far in the running transfer; return false to abort it.
    using Progress = std::function<bool(qint64 done)>;

    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Connects and logs in (USER, PASS, TYPE I); reads the login folder with PWD.
    void FTPConnect(const QString& host, const QString& user, const QString& password, int port = 21);
    bool connected() const;
    // QUIT when connected, then drops the connection; never throws.
    void quit();

    void setProgress(Progress progress);
    // Called often while any request runs, transfers or not (at least once
    // a second while waiting for a reply): runs the program's events; return
    // false to abort the request.
    using Pump = std::function<bool()>;
    void setPump(Pump pump);
    bool busy() const;
    // Bounds that end an operation on a dead receiver: the connection and
    // login must finish within connectMs, and a reply that does not come or
    // a transfer that moves nothing for stallMs fails (whole seconds; curl
    // averages the speed over a few seconds, which a stalled transfer adds).
    // Defaults 10 s and 30 s.
    void setTimeouts(int connectMs, int stallMs);

    void FtpPut(const QString& localFile, const QString& remotePath);
    // Throws before transferring when localFile exists; a failed transfer
    // leaves no local file.
    void FtpGet(const QString& remotePath, const QString& localFile);
    // Size from a 213 reply; -1 for any other reply (a missing file).
    qint64 FtpSize(const QString& remotePath);
    void FtpDelete(const QString& remotePath);
    void FtpChangeDir(const QString& path);
    QString FtpCurrentDir() const;
    // Reply lines of NLST (details false) or LIST of mask in the current folder.
    QStringList FtpList(const QString& mask = {}, bool details = false);
    void FtpNoop();
    // Whether the server still answers a NOOP within replyMs; true when not
    // connected or while another request runs (it can't be asked then).
    bool answers(int replyMs);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
