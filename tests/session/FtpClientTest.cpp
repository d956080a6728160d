/*
 * Runs FtpClient through put, get, size, delete, folder changes, listings, progress hooks, aborts
 * and quitting against two loopback servers, and checks the bytes and replies that come back.
 * FtpServer gives both servers one face. BoxServer wraps the simulated receiver and its fault
 * settings. Pyftpd launches a pyftpdlib child process and counts its control connections. Shared
 * servers start lazily through box() and pyftpd(), persist across the parameterised suite, and are
 * destroyed in TearDownTestSuite. The FtpClientSession and FtpClientFaultTest cases build their
 * own servers so that connection counts and injected faults stay local to one test.
 */
#include "session/FtpClient.h"

#include "core/Error.h"
#include "session/QStringPrinter.h"
#include "support/SimBox.h"
#include "support/TestImages.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Every operation against two real servers on loopback: the receiver
// simulator's busybox ftpd (behind its fault-injecting proxy) and pyftpdlib.

namespace {

// A file that cannot be opened reads as a fixed marker rather than as empty, so a missing file
// never equals an expected empty content.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // A failed ASSERT here returns from this helper only; the calling test carries on with the
    // failure recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

// A loopback port that nothing listens on.
int closedPort()
{
    // Binding to port 0 lets the kernel pick a free loopback port; closing the socket without
    // listen() leaves that port with no listener, so a connect to it is refused.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    close(fd);
    return ntohs(addr.sin_port);
}

class FtpServer
{
public:
    virtual ~FtpServer() = default;
    virtual QString host() const = 0;
    virtual int port() const = 0;
    virtual QString user() const = 0;
    virtual QString password() const = 0;
    // Makes a folder on the server, outside FTP.
    virtual void makeFolder(const QString& path) = 0;
};

// The simulated receiver, its busybox ftpd behind the fault-injecting proxy.
class BoxServer : public FtpServer
{
public:
    // The simulator reports its own address; the FTP port is fixed at 21 behind its proxy.
    QString host() const override { return QString::fromStdString(m_box.addr()); }
    int port() const override { return 21; }
    QString user() const override { return QStringLiteral("root"); }
    QString password() const override { return QStringLiteral("tulipcat"); }
    // Runs mkdir -p inside the simulated receiver, so the folder appears without any FTP command.
    void makeFolder(const QString& path) override { m_box.run({"exec", "--", "/bin/mkdir", "-p", path.toStdString()}); }

    void fault(const std::string& setting) { m_box.fault(setting); }
    void clearFault(const std::string& key) { m_box.clearFault(key); }

private:
    SimBox m_box;
};

// pyftpdlib serving a temporary folder on a free port of 127.0.0.1; it notes
// every control connection it accepts.
class Pyftpd : public FtpServer
{
public:
    Pyftpd()
    {
        // The script takes its root, user, password and log path from argv, appends one "connect"
        // line per control connection, and prints the port it bound so the parent can read it.
        const QString script = m_dir.filePath(QStringLiteral("server.py"));
        writeFile(script, R"(import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, user, password, log = sys.argv[1:5]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")

class Handler(FTPHandler):
    def on_connect(self):
        with open(log, "a") as f:
            f.write("connect\n")

    # Moves into folders named "odd" but answers 200, not 250.
    def ftp_CWD(self, path):
        if path.endswith("/odd"):
            self.fs.chdir(path)
            self.respond("200 Moved, oddly.")
        else:
            super().ftp_CWD(path)

Handler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
)");
        // root/tmp must exist before the server starts, since the tests write under /tmp on the
        // server.
        QDir(m_dir.path()).mkpath(QStringLiteral("root/tmp"));
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("no pipe");
        m_pid = fork();
        // In the child, stdout goes into the pipe so the printed port reaches the parent, and
        // stderr is discarded.
        if (m_pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            const std::string s = script.toStdString(), root = m_dir.filePath(QStringLiteral("root")).toStdString(),
                              log = connectionLog().toStdString();
            execl("/usr/bin/python3", "python3", s.c_str(), root.c_str(), "kx", "pass word", log.c_str(), nullptr);
            // Reached only if execl fails; the child exits and closes its pipe end, so the parent
            // reads an empty line.
            _exit(127);
        }
        // The parent closes its copy of the write end so that read() sees end of file once the
        // child exits or closes stdout.
        close(fds[1]);
        std::string line;
        char c;
        // Reads one byte at a time up to the first newline, which is exactly the port line; later
        // output stays in the pipe.
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(fds[0]);
        // An empty or non-numeric line gives 0 from atoi, e.g. after a failed execl, and so
        // becomes the exception below.
        m_port = std::atoi(line.c_str());
        if (m_port <= 0)
            throw std::runtime_error("pyftpdlib did not start (python3-pyftpdlib installed?)");
    }
    ~Pyftpd() override
    {
        // Stops the server and reaps the child, so no zombie outlives the object.
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }

    QString host() const override { return QStringLiteral("127.0.0.1"); }
    int port() const override { return m_port; }
    QString user() const override { return QStringLiteral("kx"); }
    QString password() const override { return QStringLiteral("pass word"); }
    // The server root is the "root" subfolder, so the leading slash is dropped: "/tmp/work"
    // becomes "tmp/work" below it.
    void makeFolder(const QString& path) override { QDir(m_dir.filePath(QStringLiteral("root"))).mkpath(path.mid(1)); }

    // Counts "connect" lines; before any connection the log is missing, readFile returns its
    // marker, and the count is 0.
    qsizetype connections() const { return readFile(connectionLog()).count("connect\n"); }

private:
    QString connectionLog() const { return m_dir.filePath(QStringLiteral("connections.log")); }

    QTemporaryDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

enum class Server { Box, Pyftpd };

// gtest uses this overload to print a Server parameter in failure messages.
void PrintTo(Server server, std::ostream* out)
{
    *out << (server == Server::Box ? "box" : "pyftpdlib");
}

// Created on first use by box() and pyftpd(), and destroyed in TearDownTestSuite.
std::unique_ptr<BoxServer> g_box;
std::unique_ptr<Pyftpd> g_pyftpd;

// Started on first use and kept for the test program.
BoxServer& box()
{
    if (!g_box)
        g_box = std::make_unique<BoxServer>();
    return *g_box;
}

Pyftpd& pyftpd()
{
    if (!g_pyftpd)
        g_pyftpd = std::make_unique<Pyftpd>();
    return *g_pyftpd;
}

FtpServer& server(Server which)
{
    if (which == Server::Box)
        return box();
    return pyftpd();
}

// Argument order here is host, user, password, port; the whole test file connects through this
// helper except where a wrong password or host is passed on purpose.
void connectTo(FtpClient& client, FtpServer& server)
{
    client.FTPConnect(server.host(), server.user(), server.password(), server.port());
}

// Byte counts the progress hook saw.
struct ProgressLog
{
    std::vector<qint64> counts;

    // Requires a non-empty, non-decreasing series that ends at size and holds at least one value
    // strictly between 0 and size. For size 4194304, {0, 65536, 4194304} passes, while {0,
    // 4194304} fails because the hook only saw the ends.
    void expectRisingTo(qint64 size) const
    {
        ASSERT_FALSE(counts.empty());
        EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
        EXPECT_EQ(counts.back(), size);
        EXPECT_TRUE(std::any_of(counts.begin(), counts.end(), [&](qint64 c) { return c > 0 && c < size; }))
            << "no count between 0 and the size";
    }
};

class FtpClientTest : public ::testing::TestWithParam<Server>
{
protected:
    // The servers outlive each parameterised test and are stopped once here, after the whole
    // suite.
    static void TearDownTestSuite()
    {
        g_box.reset();
        g_pyftpd.reset();
    }

    // Each test gets a fresh client already logged in to the server named by the parameter.
    void SetUp() override
    {
        ASSERT_TRUE(m_local.isValid());
        ASSERT_NO_THROW(connectTo(m_client, server(GetParam())));
    }

    QString local(const QString& name) const { return m_local.filePath(name); }

    QString putFile(const QString& remote, const QByteArray& data)
    {
        // Numbered names give every upload its own local source file.
        const QString source = local(QStringLiteral("up-%1").arg(m_uploads++));
        writeFile(source, data);
        m_client.FtpPut(source, remote);
        return source;
    }

    QByteArray getFile(const QString& remote)
    {
        // Each download goes to a new local name, because FtpGet refuses a target that already
        // exists.
        const QString target = local(QStringLiteral("down-%1").arg(m_downloads++));
        m_client.FtpGet(remote, target);
        return readFile(target);
    }

    QTemporaryDir m_local;
    FtpClient m_client;
    int m_uploads = 0;
    int m_downloads = 0;
};

TEST_P(FtpClientTest, putThenGetIsByteForByte)
{
    struct Case
    {
        const char* remote;
        qsizetype size;
    };
    // The cases cover 1 MiB, blanks, the characters % # ?, and an empty file of size 0.
    const Case cases[] = {
        {"/tmp/img", 1 << 20},
        {"/tmp/name with blanks", 70000},
        {"/tmp/100% #1?.bin", 3000},
        {"/tmp/empty", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        const QByteArray data = seededData(c.size, 1);
        ASSERT_NO_THROW(putFile(QString::fromUtf8(c.remote), data));
        // The remote size must match before the download, so a short upload is caught apart from a
        // short download.
        EXPECT_EQ(m_client.FtpSize(QString::fromUtf8(c.remote)), c.size);
        QByteArray back;
        ASSERT_NO_THROW(back = getFile(QString::fromUtf8(c.remote)));
        EXPECT_TRUE(back == data) << "got " << back.size() << " bytes of " << data.size();
    }
}

TEST_P(FtpClientTest, putReplacesTheRemoteFile)
{
    // The second upload has 27 bytes against 50000; only a truncating replace gives size 27 and
    // exactly the new bytes.
    putFile(QStringLiteral("/tmp/replaced"), seededData(50000, 2));
    const QByteArray shorter = "the second, shorter content";
    putFile(QStringLiteral("/tmp/replaced"), shorter);
    EXPECT_EQ(m_client.FtpSize(QStringLiteral("/tmp/replaced")), shorter.size());
    EXPECT_EQ(getFile(QStringLiteral("/tmp/replaced")), shorter);
}

TEST_P(FtpClientTest, getIntoAnExistingLocalFileThrowsAndTransfersNothing)
{
    putFile(QStringLiteral("/tmp/remote"), seededData(20000, 3));
    const QString existing = local(QStringLiteral("existing"));
    writeFile(existing, "mine");
    ProgressLog log;
    // The hook records every count, so an empty log proves the refusal came before any data moved.
    m_client.setProgress([&](qint64 done) {
        log.counts.push_back(done);
        return true;
    });
    // The local file must keep its own content "mine".
    EXPECT_THROW(m_client.FtpGet(QStringLiteral("/tmp/remote"), existing), Error);
    EXPECT_EQ(readFile(existing), "mine");
    EXPECT_TRUE(log.counts.empty()) << "a transfer started";
}

TEST_P(FtpClientTest, sizeAndDelete)
{
    // FtpSize reports a missing file as -1 rather than throwing.
    EXPECT_EQ(m_client.FtpSize(QStringLiteral("/tmp/never-was")), -1);
    putFile(QStringLiteral("/tmp/doomed"), seededData(1234, 4));
    EXPECT_EQ(m_client.FtpSize(QStringLiteral("/tmp/doomed")), 1234);
    ASSERT_NO_THROW(m_client.FtpDelete(QStringLiteral("/tmp/doomed")));
    EXPECT_EQ(m_client.FtpSize(QStringLiteral("/tmp/doomed")), -1);
    // A second delete of the same file must fail, as must a get of it.
    EXPECT_THROW(m_client.FtpDelete(QStringLiteral("/tmp/doomed")), Error);
    EXPECT_THROW(m_client.FtpGet(QStringLiteral("/tmp/doomed"), local(QStringLiteral("gone"))), Error);
    // The failed get must not leave an empty or partial local file behind.
    EXPECT_FALSE(QFile::exists(local(QStringLiteral("gone")))) << "a failed get left its local file";
}

TEST_P(FtpClientTest, relativePathsFollowTheCurrentFolder)
{
    server(GetParam()).makeFolder(QStringLiteral("/tmp/work/inner"));
    // A fresh login starts at the server root.
    EXPECT_EQ(m_client.FtpCurrentDir(), QStringLiteral("/"));

    ASSERT_NO_THROW(m_client.FtpChangeDir(QStringLiteral("/tmp/work")));
    EXPECT_EQ(m_client.FtpCurrentDir(), QStringLiteral("/tmp/work"));
    putFile(QStringLiteral("rel file"), "12345");
    EXPECT_EQ(m_client.FtpSize(QStringLiteral("/tmp/work/rel file")), 5);
    // Both forms must name one file: the absolute path and the path relative to /tmp/work.
    EXPECT_EQ(m_client.FtpSize(QStringLiteral("rel file")), 5);

    // A refused change, whether to a missing folder or to a file, must leave the current folder
    // unchanged.
    EXPECT_THROW(m_client.FtpChangeDir(QStringLiteral("missing")), Error);
    EXPECT_EQ(m_client.FtpCurrentDir(), QStringLiteral("/tmp/work"));
    EXPECT_THROW(m_client.FtpChangeDir(QStringLiteral("rel file")), Error) << "a file is no folder";
    EXPECT_EQ(m_client.FtpCurrentDir(), QStringLiteral("/tmp/work"));

    ASSERT_NO_THROW(m_client.FtpChangeDir(QStringLiteral("inner")));
    EXPECT_EQ(m_client.FtpCurrentDir(), QStringLiteral("/tmp/work/inner"));
    putFile(QStringLiteral("deep"), "678");
    // "../inner/deep" from /tmp/work/inner resolves to the same folder, exercising ".." inside a
    // path.
    EXPECT_EQ(getFile(QStringLiteral("../inner/deep")), "678");
    ASSERT_NO_THROW(m_client.FtpDelete(QStringLiteral("deep")));
    EXPECT_EQ(m_client.FtpSize(QStringLiteral("/tmp/work/inner/deep")), -1);

    // Two levels up from /tmp/work/inner is /tmp, where "work/rel file" names the file put
    // earlier.
    ASSERT_NO_THROW(m_client.FtpChangeDir(QStringLiteral("../..")));
    EXPECT_EQ(m_client.FtpCurrentDir(), QStringLiteral("/tmp"));
    EXPECT_EQ(m_client.FtpSize(QStringLiteral("work/rel file")), 5);
    ASSERT_NO_THROW(m_client.FtpChangeDir(QStringLiteral("/")));
    EXPECT_EQ(m_client.FtpCurrentDir(), QStringLiteral("/"));
    EXPECT_EQ(m_client.FtpSize(QStringLiteral("tmp/work/rel file")), 5);
}

TEST_P(FtpClientTest, listsTheCurrentFolder)
{
    server(GetParam()).makeFolder(QStringLiteral("/tmp/listed/sub"));
    server(GetParam()).makeFolder(QStringLiteral("/tmp/nothing-inside"));
    putFile(QStringLiteral("/tmp/listed/one.img"), "1");
    putFile(QStringLiteral("/tmp/listed/two blanks.img"), "22");
    putFile(QStringLiteral("/tmp/listed/three.txt"), seededData(4321, 5));

    ASSERT_NO_THROW(m_client.FtpChangeDir(QStringLiteral("/tmp/listed")));
    // Server listing order is not fixed, so the names are sorted before they are compared.
    QStringList names = m_client.FtpList();
    names.sort();
    EXPECT_EQ(names, QStringList({"one.img", "sub", "three.txt", "two blanks.img"}));

    // Lines as the server sends them: busybox starts with a "total" line.
    const QStringList details = m_client.FtpList({}, true);
    const auto lineOf = [&](const QString& name) {
        // Matches a blank, then the escaped name at the end of the line, so "total" lines and
        // other entries fall away; exactly one line per name is required.
        const QStringList lines = details.filter(QRegularExpression(u' ' + QRegularExpression::escape(name) + u'$'));
        EXPECT_EQ(lines.size(), 1) << name.toStdString() << " in " << details.join(u'|').toStdString();
        return lines.value(0);
    };
    // The size column must show 4321 with a blank on each side, which keeps it apart from other
    // numeric columns.
    EXPECT_TRUE(lineOf(QStringLiteral("three.txt")).contains(QStringLiteral(" 4321 ")))
        << details.join(u'|').toStdString();
    EXPECT_TRUE(lineOf(QStringLiteral("two blanks.img")).contains(QStringLiteral(" 2 ")));
    // A listing line starting with 'd' marks a folder and one starting with '-' a plain file.
    EXPECT_TRUE(lineOf(QStringLiteral("sub")).startsWith(u'd'));
    EXPECT_TRUE(lineOf(QStringLiteral("one.img")).startsWith(u'-'));
    // Line ends must be stripped from every returned line.
    for (const QString& line : details)
        EXPECT_FALSE(line.contains(u'\r') || line.contains(u'\n'));

    // Listing a single file gives just its name, or one detailed line.
    EXPECT_EQ(m_client.FtpList(QStringLiteral("three.txt")), QStringList{"three.txt"});
    EXPECT_EQ(m_client.FtpList(QStringLiteral("three.txt"), true).size(), 1);

    // A listing follows the current folder, wherever the last one ran.
    ASSERT_NO_THROW(m_client.FtpChangeDir(QStringLiteral("/tmp/nothing-inside")));
    // An empty folder lists as an empty list, not as an error.
    EXPECT_EQ(m_client.FtpList(), QStringList());
    ASSERT_NO_THROW(m_client.FtpChangeDir(QStringLiteral("/tmp/listed/sub")));
    EXPECT_EQ(m_client.FtpList(), QStringList());
    EXPECT_THROW(m_client.FtpChangeDir(QStringLiteral("/tmp/nowhere")), Error);
    // After the refused change the current folder is still /tmp/listed/sub, so the list must stay
    // empty.
    EXPECT_EQ(m_client.FtpList(), QStringList()) << "listed another folder than the current one";
    ASSERT_NO_THROW(m_client.FtpChangeDir(QStringLiteral("..")));
    // ".." from sub returns to /tmp/listed, which holds three files and sub.
    EXPECT_EQ(m_client.FtpList().size(), 4);
}

TEST_P(FtpClientTest, progressRisesToTheSize)
{
    // 4 << 20 is 4194304 bytes, large enough for several progress calls between 0 and the size.
    const QByteArray data = seededData(4 << 20, 6);
    ProgressLog up;
    m_client.setProgress([&](qint64 done) {
        // The client must report itself busy for as long as the hook runs.
        EXPECT_TRUE(m_client.busy());
        up.counts.push_back(done);
        return true;
    });
    putFile(QStringLiteral("/tmp/progress"), data);
    up.expectRisingTo(data.size());

    ProgressLog down;
    m_client.setProgress([&](qint64 done) {
        down.counts.push_back(done);
        return true;
    });
    EXPECT_TRUE(getFile(QStringLiteral("/tmp/progress")) == data);
    down.expectRisingTo(data.size());
    // Once the get returns, the client must no longer be busy.
    EXPECT_FALSE(m_client.busy());
}

TEST_P(FtpClientTest, progressHookReturningFalseAborts)
{
    const QByteArray data = seededData(4 << 20, 7);
    putFile(QStringLiteral("/tmp/abort"), data);

    // The hook accepts only the starting count of 0, so the first report of moved bytes aborts the
    // transfer.
    m_client.setProgress([](qint64 done) { return done == 0; });
    const QString target = local(QStringLiteral("aborted"));
    EXPECT_THROW(m_client.FtpGet(QStringLiteral("/tmp/abort"), target), Error);
    EXPECT_FALSE(QFile::exists(target)) << "an aborted get left its partial file";
    // The same hook aborts the upload too.
    EXPECT_THROW(putFile(QStringLiteral("/tmp/abort"), data), Error);

    // The session goes on after an abort.
    m_client.setProgress({});
    EXPECT_NO_THROW(m_client.FtpNoop());
    putFile(QStringLiteral("/tmp/abort"), data);
    EXPECT_TRUE(getFile(QStringLiteral("/tmp/abort")) == data);
}

TEST_P(FtpClientTest, operationInsideAnotherIsRefused)
{
    // 300000 bytes gives at least one progress call while the get is running.
    putFile(QStringLiteral("/tmp/reentered"), seededData(300000, 8));
    bool tried = false;
    m_client.setProgress([&](qint64) {
        // The flag makes the nested calls happen only on the first progress call.
        if (!tried) {
            tried = true;
            EXPECT_TRUE(m_client.busy());
#ifdef QT_NO_DEBUG
            // In release builds, a nested call throws Error; quit() inside the hook is checked to
            // leave the session connected.
            EXPECT_THROW(m_client.FtpNoop(), Error);
            EXPECT_THROW(m_client.FtpSize(QStringLiteral("/tmp/reentered")), Error);
            m_client.quit();
            EXPECT_TRUE(m_client.connected());
#else
            // In debug builds, a nested call ends the process with a message containing "inside
            // another"; EXPECT_DEATH runs it in a child process.
            EXPECT_DEATH(m_client.FtpNoop(), "inside another");
#endif
        }
        return true;
    });
    const QByteArray back = getFile(QStringLiteral("/tmp/reentered"));
    EXPECT_TRUE(tried);
    // The full 300000 bytes must arrive despite the refused nested call.
    EXPECT_EQ(back.size(), 300000) << "the refused call disturbed the running transfer";
    EXPECT_FALSE(m_client.busy());
}

TEST_P(FtpClientTest, commandTextCannotBeSmuggledIntoPaths)
{
    putFile(QStringLiteral("/tmp/victim"), "still here");
    // Each path carries a line break followed by a second command that would delete the victim
    // file.
    for (const char* path : {"/tmp/x\r\nDELE /tmp/victim", "/tmp/x\nDELE /tmp/victim"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(m_client.FtpSize(QString::fromUtf8(path)), Error);
        EXPECT_THROW(m_client.FtpDelete(QString::fromUtf8(path)), Error);
        EXPECT_THROW(m_client.FtpChangeDir(QString::fromUtf8(path)), Error);
        EXPECT_THROW(m_client.FtpList(QString::fromUtf8(path)), Error);
    }
    // "still here" is 10 bytes, so a size of 10 shows the victim was never deleted.
    EXPECT_EQ(m_client.FtpSize(QStringLiteral("/tmp/victim")), 10);
}

TEST_P(FtpClientTest, wrongPasswordThrowsOnConnect)
{
    FtpServer& s = server(GetParam());
    FtpClient other;
    // A separate client is used so that the logged-in m_client is not disturbed.
    EXPECT_THROW(other.FTPConnect(s.host(), s.user(), QStringLiteral("wrong"), s.port()), Error);
    EXPECT_FALSE(other.connected());
    // After a failed login, operations are refused just as on a client that never connected.
    EXPECT_THROW(other.FtpNoop(), Error);
}

TEST_P(FtpClientTest, quitEndsTheSession)
{
    EXPECT_TRUE(m_client.connected());
    m_client.quit();
    EXPECT_FALSE(m_client.connected());
    EXPECT_THROW(m_client.FtpSize(QStringLiteral("/tmp/x")), Error);
    // A second quit on an ended session must not throw.
    m_client.quit();
    // The same client object can log in again after quit().
    connectTo(m_client, server(GetParam()));
    EXPECT_NO_THROW(m_client.FtpNoop());
}

// The lambda gives the test names the suffixes "box" and "pyftpdlib".
INSTANTIATE_TEST_SUITE_P(Servers, FtpClientTest, ::testing::Values(Server::Box, Server::Pyftpd),
                         [](const auto& info) { return info.param == Server::Box ? "box" : "pyftpdlib"; });

// One control connection carries the whole session.
TEST(FtpClientSession, everyOperationReusesTheLogin)
{
    // A private server starts with an empty connection log, so the final count reflects only this
    // client.
    Pyftpd server;
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("a")), seededData(100000, 9));
    FtpClient client;
    connectTo(client, server);
    client.FtpPut(dir.filePath(QStringLiteral("a")), QStringLiteral("/tmp/a"));
    EXPECT_EQ(client.FtpSize(QStringLiteral("/tmp/a")), 100000);
    client.FtpChangeDir(QStringLiteral("/tmp"));
    EXPECT_EQ(client.FtpList(), QStringList{"a"});
    EXPECT_EQ(client.FtpList({}, true).size(), 1);
    client.FtpGet(QStringLiteral("a"), dir.filePath(QStringLiteral("b")));
    client.FtpNoop();
    client.FtpDelete(QStringLiteral("a"));
    EXPECT_EQ(client.FtpSize(QStringLiteral("a")), -1);
    // Exactly 1: data connections for transfers and listings are not logged, only control
    // connections.
    EXPECT_EQ(server.connections(), 1);
}

TEST(FtpClientSession, refusedFolderChangeKeepsTheListingWhereItWas)
{
    Pyftpd server;
    server.makeFolder(QStringLiteral("/tmp/mine"));
    // A folder named "odd" gets reply 200 to CWD from the script; the server moves into it anyway,
    // and in-odd makes its listing non-empty.
    server.makeFolder(QStringLiteral("/tmp/odd/in-odd"));
    FtpClient client;
    connectTo(client, server);
    client.FtpChangeDir(QStringLiteral("/tmp"));
    EXPECT_EQ(client.FtpList(QStringLiteral("mine")), QStringList());
    client.FtpChangeDir(QStringLiteral("mine"));
    EXPECT_EQ(client.FtpList(), QStringList());
    // The client treats 200 as a refusal and throws, even though the server really moved.
    EXPECT_THROW(client.FtpChangeDir(QStringLiteral("/tmp/odd")), Error);
    EXPECT_EQ(client.FtpCurrentDir(), QStringLiteral("/tmp/mine"));
    // The client must still list /tmp/mine, which is empty; listing the server's actual folder
    // would return "in-odd".
    EXPECT_EQ(client.FtpList(), QStringList()) << "listed the folder the server moved to";
}

TEST(FtpClientSession, hostMustBeOnlyAHost)
{
    Pyftpd server;
    // Port 1 is passed to FTPConnect below, while the host strings embed the real port, so only a
    // host string spliced into a URL could reach this server.
    const QString port = QString::number(server.port());
    // Each of these, pasted into the URL, would reach the test server.
    const QStringList hosts = {
        "127.0.0.1:" + port + "/",
        "127.0.0.1:" + port + "#",
        "kx:pass word@127.0.0.1:" + port + "/",
        "127.0.0.1 ",
        " 127.0.0.1",
        "",
    };
    for (const QString& host : hosts) {
        SCOPED_TRACE(host.toStdString());
        FtpClient client;
        try {
            client.FTPConnect(host, server.user(), server.password(), 1);
            ADD_FAILURE() << "connected";
        } catch (const Error& e) {
            // Every rejection must come from host checking, identified by the text "not a host
            // name".
            EXPECT_TRUE(e.message().contains(QStringLiteral("not a host name"))) << e.message().toStdString();
        }
        EXPECT_FALSE(client.connected());
    }
    // No attempt may open a control connection, so the server logs none.
    EXPECT_EQ(server.connections(), 0);
}

TEST(FtpClientSession, refusedConnectionThrowsQuickly)
{
    FtpClient client;
    QElapsedTimer timer;
    timer.start();
    // The bound of 3000 ms shows that a refused connect fails at once rather than waiting for a
    // timeout.
    EXPECT_THROW(client.FTPConnect(QStringLiteral("127.0.0.1"), QStringLiteral("u"), QStringLiteral("p"), closedPort()),
                 Error);
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_FALSE(client.connected());
}

TEST(FtpClientSession, operationsNeedAConnection)
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("a")), "a");
    FtpClient client;
    // Each operation on a client that never connected must throw, and a failed get must not create
    // its local file.
    EXPECT_THROW(client.FtpPut(dir.filePath(QStringLiteral("a")), QStringLiteral("/tmp/a")), Error);
    EXPECT_THROW(client.FtpGet(QStringLiteral("/tmp/a"), dir.filePath(QStringLiteral("b"))), Error);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("b"))));
    EXPECT_THROW(client.FtpSize(QStringLiteral("/tmp/a")), Error);
    EXPECT_THROW(client.FtpDelete(QStringLiteral("/tmp/a")), Error);
    EXPECT_THROW(client.FtpChangeDir(QStringLiteral("/tmp")), Error);
    EXPECT_THROW(client.FtpList(), Error);
    EXPECT_THROW(client.FtpNoop(), Error);
    // Refused operations must not leave the client marked busy.
    EXPECT_FALSE(client.busy());
}

// Faults only the simulated receiver can inject.
class FtpClientFaultTest : public ::testing::Test
{
protected:
    // Each test gets its own simulated receiver, already holding /tmp/big with the 4 MiB m_data.
    void SetUp() override
    {
        ASSERT_TRUE(m_local.isValid());
        connectTo(m_client, m_box);
        const QString source = m_local.filePath(QStringLiteral("big"));
        writeFile(source, m_data);
        m_client.FtpPut(source, QStringLiteral("/tmp/big"));
    }
    // The hook is cleared first, since one test's hook captures m_box and sets faults; then both
    // fault keys are removed so later tests start clean.
    void TearDown() override
    {
        m_client.setProgress({});
        m_box.clearFault("ftp_drop_after");
        m_box.clearFault("slow");
    }

    BoxServer m_box;
    QTemporaryDir m_local;
    FtpClient m_client;
    // Declared last, but first read in SetUp, which runs after all members are constructed.
    const QByteArray m_data = seededData(4 << 20, 10);
};

TEST_F(FtpClientFaultTest, cutTransferThrowsAndLeavesNoPartialFile)
{
    m_box.fault("ftp_drop_after=100000");
    const QString target = m_local.filePath(QStringLiteral("cut"));
    // With the drop fault set, a get must throw and leave no local file.
    EXPECT_THROW(m_client.FtpGet(QStringLiteral("/tmp/big"), target), Error);
    EXPECT_FALSE(QFile::exists(target));
    // A short upload fits in the socket buffers: the sender finishes before
    // the cut, and the server takes the cut for the end of the file.
    for (qsizetype size : {qsizetype(120000), m_data.size()}) {
        SCOPED_TRACE(size);
        const QString source = m_local.filePath(QStringLiteral("up-%1").arg(size));
        writeFile(source, m_data.left(size));
        // Both sizes must throw: 120000 bytes and the whole 4 MiB.
        EXPECT_THROW(m_client.FtpPut(source, QStringLiteral("/tmp/cut")), Error);
    }

    m_box.clearFault("ftp_drop_after");
    // The same target path is reused, which only works because the failed get removed its file.
    m_client.FtpGet(QStringLiteral("/tmp/big"), target);
    EXPECT_TRUE(readFile(target) == m_data);
}

TEST_F(FtpClientFaultTest, silentServerEndsTheOperationWithinTheBounds)
{
    // Well under the 30 s default; the bounds below leave room for a busy
    // machine but not for the defaults.
    m_client.setTimeouts(3000, 3000);
    // The bound, in milliseconds, covers each of the three stalls below.
    const qint64 bound = 20000;

    // A reply that does not come.
    m_box.fault("slow=1");
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(m_client.FtpSize(QStringLiteral("/tmp/big")), Error);
    EXPECT_LT(timer.elapsed(), bound);

    // Data that stops flowing in the middle of a transfer; big enough that
    // the bytes already under way cannot finish it.
    m_box.clearFault("slow");
    const QString huge = m_local.filePath(QStringLiteral("huge"));
    writeFile(huge, seededData(48 << 20, 11));
    // 48 << 20 is 50331648 bytes; it is uploaded before the fault is set so that the download can
    // stall partway.
    m_client.FtpPut(huge, QStringLiteral("/var/tmp/huge"));
    bool slowed = false;
    m_client.setProgress([&](qint64 done) {
        // After the first nonzero count, the hook turns on the fault and restarts the timer, so
        // the bound is measured from the stall rather than from the start.
        if (done > 0 && !slowed) {
            slowed = true;
            m_box.fault("slow=1");
            timer.restart();
        }
        return true;
    });
    const QString target = m_local.filePath(QStringLiteral("stalled"));
    EXPECT_THROW(m_client.FtpGet(QStringLiteral("/var/tmp/huge"), target), Error);
    EXPECT_TRUE(slowed);
    EXPECT_LT(timer.elapsed(), bound);
    // The stalled get must leave no partial local file.
    EXPECT_FALSE(QFile::exists(target));

    // A login that does not finish.
    FtpClient other;
    other.setTimeouts(3000, 3000);
    timer.restart();
    // The slow fault is still set, so a fresh client's login stalls and must fail within the
    // bound.
    EXPECT_THROW(connectTo(other, m_box), Error);
    EXPECT_LT(timer.elapsed(), bound);
}

// The goodbye waits for the server's reply; one that stopped answering must
// not hold the end of a session for the operations' long bound.
TEST_F(FtpClientFaultTest, quitOnASilentServerReturnsSoon)
{
    // Long operation timeouts are set so that a quit bounded only by them would exceed 8000 ms.
    m_client.setTimeouts(30000, 30000);
    // The noop first confirms that the session is alive before the server goes silent.
    m_client.FtpNoop();
    m_box.fault("slow=1");
    QElapsedTimer timer;
    timer.start();
    m_client.quit();
    EXPECT_LT(timer.elapsed(), 8000);
    EXPECT_FALSE(m_client.connected());
}

} // namespace
