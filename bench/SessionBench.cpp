// Session round trips and FTP throughput against the simulated receiver,
// each beside a baseline measured in the same run: RunCommand versus a bare
// socket client, FtpPut/FtpGet versus the curl command line. The two sides
// take turns round by round (which goes first alternates), so that the
// machine's load and the simulator's state fall on both alike; medians and
// spreads are reported, never a single run.
#include "BenchSupport.h"
#include "support/SimBox.h"
#include "support/SimSession.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace bench;

namespace {

// curl's own time for the transfer (connection and login included), in ms:
// starting the program is left out, as it is for the session, whose
// connection is open already.
double curlMs(const std::string& args)
{
    FILE* p = popen(("curl -sS -w '%{time_total}' " + args).c_str(), "r");
    if (!p)
        fail("can't run curl");
    char out[64] = {};
    const size_t n = fread(out, 1, sizeof out - 1, p);
    if (pclose(p) != 0 || n == 0)
        fail("curl failed");
    return std::atof(out) * 1000;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Rounds of each kind: session-bench [ROUND_TRIPS [TRANSFERS [MBIT]]]. MBIT
    // paces the transfers to a receiver's Ethernet (10 or 100).
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int transfers = argc > 2 ? std::atoi(argv[2]) : 15;
    const int mbit = argc > 3 ? std::atoi(argv[3]) : 0;
    if (rounds < 1 || transfers < 1 || mbit < 0)
        fail("usage: session-bench [ROUND_TRIPS [TRANSFERS [MBIT]]]");
    SimBox box(SimBoxOptions{.args = {"--tmp-size", "160m"}});
    SimSession sim(box.addr(), {});
    ReceiverSession& session = sim.session;
    if (!session.TempDirAndConnect(0))
        fail("can't open the session");
    BareTelnet bare(box.addr());
    bare.login("root", "tulipcat");

    const auto ours = [&] { return timedMs([&] { session.RunCommand(QStringLiteral("true")); }); };
    const auto theirs = [&] {
        return timedMs([&] {
            bare.send("true");
            bare.readUntil("KX>");
        });
    };
    std::vector<double> ourTimes, bareTimes, warm;
    interleaved(20, ours, theirs, warm, warm);
    interleaved(rounds, ours, theirs, ourTimes, bareTimes);
    const Spread o = spread(ourTimes), b = spread(bareTimes);
    std::printf("RunCommand round trip, %d interleaved rounds (median, IQR, 10th-90th percentile):\n", rounds);
    std::printf("  RunCommand  %.3f ms  [%.3f, %.3f]  [%.3f, %.3f]\n", o.median, o.p25, o.p75, o.p10, o.p90);
    std::printf("  bare client %.3f ms  [%.3f, %.3f]  [%.3f, %.3f]\n", b.median, b.p25, b.p75, b.p10, b.p90);
    std::vector<double> paired;
    for (size_t i = 0; i < ourTimes.size(); i++)
        paired.push_back(ourTimes[i] / bareTimes[i]);
    std::printf("  ratio of medians %.2f; median of the rounds' own ratios %.2f\n", o.median / b.median,
                quantile(paired, 0.5));

    // 32 MiB each way (6 at a receiver's speed); both sides write the file they
    // fetch into the same folder.
    if (mbit > 0)
        box.fault("slow=" + std::to_string(mbit * 125000));
    const qint64 size = mbit > 0 ? 6 << 20 : 32 << 20;
    QTemporaryDir& temp = sim.temp;
    const QString local = temp.filePath("big");
    {
        QFile f(local);
        if (!f.open(QIODevice::WriteOnly))
            fail("can't write the file to send");
        QByteArray block(1 << 20, 0);
        for (qint64 i = 0; i < size >> 20; i++) {
            for (int j = 0; j < block.size(); j += 4096)
                block[j] = char(i + j);
            f.write(block);
        }
    }
    const std::string url = "ftp://root:tulipcat@" + box.addr();
    const QString back = temp.filePath("back");
    const std::string curlBack = temp.filePath("curl-back").toStdString();
    std::vector<double> put, get, curlPut, curlGet;
    interleaved(
        transfers, [&] { return timedMs([&] { session.ftp().FtpPut(local, QStringLiteral("/tmp/ours")); }); },
        [&] { return curlMs("-T " + local.toStdString() + " " + url + "/tmp/theirs"); }, put, curlPut);
    interleaved(
        transfers,
        [&] {
            QFile::remove(back);
            return timedMs([&] { session.ftp().FtpGet(QStringLiteral("/tmp/ours"), back); });
        },
        [&] { return curlMs("-o " + curlBack + " " + url + "/tmp/theirs"); }, get, curlGet);
    if (QFile(back).size() != size || QFile(QString::fromStdString(curlBack)).size() != size)
        fail("a transfer came back short");
    const double mib = double(size) / (1 << 20);
    // Throughput at the median time, and at the quartiles of the time.
    const auto line = [&](const char* ours, const std::vector<double>& t, const char* theirs,
                          const std::vector<double>& c) {
        const Spread st = spread(t), sc = spread(c);
        std::printf("  %s %.0f MiB/s [%.0f, %.0f]; %s %.0f MiB/s [%.0f, %.0f]; ratio %.2f\n", ours,
                    mib * 1000 / st.median, mib * 1000 / st.p75, mib * 1000 / st.p25, theirs, mib * 1000 / sc.median,
                    mib * 1000 / sc.p75, mib * 1000 / sc.p25, sc.median / st.median);
    };
    std::printf("FTP %lld MiB%s, %d interleaved rounds each way (median throughput [interquartile range]):\n",
                size >> 20, mbit > 0 ? (", " + std::to_string(mbit) + " Mbit/s link").c_str() : "", transfers);
    line("FtpPut", put, "curl -T", curlPut);
    line("FtpGet", get, "curl -o", curlGet);
    session.TempDirAndConnect(1);
    return 0;
}
