#pragma once
// What the benchmarks share: clocks, spreads, a bare telnet client and
// interleaved rounds, so that both sides of a comparison meet the same load.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <errno.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    std::exit(1);
}

// The q-quantile of the samples (nearest rank).
inline double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

struct Spread
{
    double median, p25, p75, p10, p90;
};

inline Spread spread(const std::vector<double>& v)
{
    return {quantile(v, 0.5), quantile(v, 0.25), quantile(v, 0.75), quantile(v, 0.1), quantile(v, 0.9)};
}

// The least a client can do: a socket, refusing every telnet option.
class BareTelnet
{
public:
    explicit BareTelnet(const std::string& addr)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(23);
        inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            fail("can't connect the bare client");
        // As the session's socket (Qt's LowDelayOption).
        const int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~BareTelnet() { close(m_fd); }

    void send(const std::string& line)
    {
        const std::string s = line + "\r";
        if (write(m_fd, s.data(), s.size()) != ssize_t(s.size()))
            fail("bare client: write failed");
    }

    // Logs in and sets the prompt the session's shell has ("KX>").
    void login(const std::string& user, const std::string& password)
    {
        readUntil("login");
        send(user);
        readUntil("Password");
        send(password);
        readUntil("> ");
        send("PS1=\"KX>\"");
        readUntil("\r\nKX>");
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
                fail("bare client: no answer");
            unsigned char chunk[4096];
            const ssize_t n = read(m_fd, chunk, sizeof chunk);
            if (n <= 0)
                fail("bare client: connection ended");
            for (ssize_t i = 0; i < n; i++) {
                if (chunk[i] == 255 && i + 2 < n && chunk[i + 1] >= 251) {
                    const unsigned char no[] = {255, chunk[i + 1] >= 253 ? (unsigned char)252 : (unsigned char)254,
                                                chunk[i + 2]};
                    if (write(m_fd, no, 3) != 3)
                        fail("bare client: write failed");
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

inline double timedMs(const std::function<void()>& f)
{
    const auto t = Clock::now();
    f();
    return ms(Clock::now() - t);
}

// Runs a and b rounds times each, taking turns and alternating which goes
// first; each returns its time in ms.
inline void interleaved(int rounds, const std::function<double()>& a, const std::function<double()>& b,
                 std::vector<double>& ta, std::vector<double>& tb)
{
    for (int i = 0; i < rounds; i++) {
        if (i % 2 == 0) {
            ta.push_back(a());
            tb.push_back(b());
        } else {
            tb.push_back(b());
            ta.push_back(a());
        }
    }
}

} // namespace bench
