// Session round trips and FTP throughput against the simulated receiver,
// each beside a baseline measured in the same run: RunCommand versus a bare
// socket client, FtpPut/FtpGet versus the curl command line.
#include "support/SimBox.h"
#include "support/SimSession.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The least a client can do: a socket, refusing every telnet option.
class BareTelnet
{
public:
    explicit BareTelnet(const char* addr)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(23);
        inet_pton(AF_INET, addr, &a.sin_addr);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            perror("connect");
            std::exit(1);
        }
    }
    ~BareTelnet() { close(m_fd); }

    void send(const std::string& line)
    {
        const std::string s = line + "\r";
        if (write(m_fd, s.data(), s.size()) != ssize_t(s.size()))
            std::exit(1);
    }

    void readUntil(const std::string& text)
    {
        for (;;) {
            const auto at = m_buf.find(text);
            if (at != std::string::npos) {
                m_buf.erase(0, at + text.size());
                return;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                std::exit(1);
            unsigned char chunk[4096];
            const ssize_t n = read(m_fd, chunk, sizeof chunk);
            if (n <= 0)
                std::exit(1);
            for (ssize_t i = 0; i < n; i++) {
                if (chunk[i] == 255 && i + 2 < n && chunk[i + 1] >= 251) {
                    const unsigned char no[] = {255, chunk[i + 1] >= 253 ? (unsigned char)252 : (unsigned char)254,
                                                chunk[i + 2]};
                    if (write(m_fd, no, 3) != 3)
                        std::exit(1);
                    i += 2;
                } else {
                    m_buf += char(chunk[i]);
                }
            }
        }
    }

private:
    int m_fd;
    std::string m_buf;
};

double curlSeconds(const std::string& args)
{
    const auto t = Clock::now();
    if (std::system(("curl -sS " + args).c_str()) != 0)
        std::exit(1);
    return ms(Clock::now() - t) / 1000;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    SimBox box(SimBoxOptions{.args = {"--tmp-size", "128m"}});
    const char* addr = box.addr().c_str();
    SimSession sim(box.addr(), {});
    ReceiverSession& session = sim.session;
    QTemporaryDir& temp = sim.temp;
    if (!session.TempDirAndConnect(0))
        return 1;

    const int rounds = 300;
    std::vector<double> ours, bare;
    for (int i = 0; i < rounds + 20; i++) {
        const auto t = Clock::now();
        session.RunCommand("true");
        if (i >= 20)
            ours.push_back(ms(Clock::now() - t));
    }
    {
        BareTelnet b(addr);
        b.readUntil("login");
        b.send("root");
        b.readUntil("Password");
        b.send("tulipcat");
        b.readUntil("> ");
        b.send("PS1=\"KX>\"");
        b.readUntil("\r\nKX>");
        for (int i = 0; i < rounds + 20; i++) {
            const auto t = Clock::now();
            b.send("true");
            b.readUntil("KX>");
            if (i >= 20)
                bare.push_back(ms(Clock::now() - t));
        }
    }
    std::printf("RunCommand round trip, median of %d: %.3f ms; bare socket client: %.3f ms; ratio %.2f\n", rounds,
                median(ours), median(bare), median(ours) / median(bare));

    // 32 MiB each way, three times, against the same server.
    const qint64 size = 32 << 20;
    const QString local = temp.filePath("big");
    {
        QFile f(local);
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, 0);
        for (int i = 0; i < 32; i++) {
            for (int j = 0; j < block.size(); j += 4096)
                block[j] = char(i + j);
            f.write(block);
        }
    }
    const std::string url = std::string("ftp://root:tulipcat@") + addr + "/tmp/big";
    std::vector<double> put, get, curlPut, curlGet;
    for (int i = 0; i < 3; i++) {
        auto t = Clock::now();
        session.ftp().FtpPut(local, "/tmp/big");
        put.push_back(ms(Clock::now() - t) / 1000);
        const QString back = temp.filePath("back");
        QFile::remove(back);
        t = Clock::now();
        session.ftp().FtpGet("/tmp/big", back);
        get.push_back(ms(Clock::now() - t) / 1000);
        curlPut.push_back(curlSeconds("-T " + local.toStdString() + " " + url));
        curlGet.push_back(curlSeconds("-o /dev/null " + url));
    }
    const double mib = double(size) / (1 << 20);
    std::printf("FtpPut 32 MiB: %.0f MiB/s; curl: %.0f MiB/s; ratio %.2f\n", mib / median(put), mib / median(curlPut),
                median(curlPut) / median(put));
    std::printf("FtpGet 32 MiB: %.0f MiB/s; curl: %.0f MiB/s; ratio %.2f\n", mib / median(get), mib / median(curlGet),
                median(curlGet) / median(get));
    session.TempDirAndConnect(1);
    return 0;
}
