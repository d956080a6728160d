// The Multiboot page's storage scan of a simulated DM7000 with a CompactFlash
// card, a USB stick, a hard disk and an NFS share, each holding images,
// beside a baseline measured in the same run: the same command lines sent by
// a bare client over one telnet connection. The scan also moves files by FTP
// (its measuring tool, the listings, the configuration); the bare client
// sends the lines alone, so the ratio counts those transfers against the
// program. Rounds alternate which side goes first.
//
//   build/bench/multiboot-bench [ROUNDS]     (as root: it starts a box)
#include "BenchSupport.h"
#include "multiboot/MultibootScan.h"
#include "session/SessionScope.h"
#include "support/SimBox.h"
#include "support/SimSession.h"

#include <QCoreApplication>
#include <QTemporaryDir>

using namespace bench;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    if (rounds < 1)
        fail("usage: multiboot-bench [ROUNDS]");
    QTemporaryDir share;
    SimBox box(SimBoxOptions{.model = "dm7000",
                             .args = {"--storage", "cf=32M:disc,usb=64M:disc,hdd=64M:part1", "--nfs-share",
                                      "10.0.0.9:/export=" + share.path().toStdString()}});
    for (const auto& [kind, name] : {std::pair{"cf", "cfimage"}, {"usb", "alpha"}, {"usb", "beta"},
                                     {"hdd", "hddimage"}, {"nfs", "netimage"}})
        box.run({"image", "add", kind, name});
    SimSession sim(box.addr(), {"kxpro", "volfree"});
    ReceiverSession& session = sim.session;
    ReceiverProfile profile = session.profile();
    profile.StorageFlags = QStringLiteral("CUHN");
    profile.NfsServer = QStringLiteral("10.0.0.9");
    profile.NfsExport = QStringLiteral("export");
    session.setProfile(profile);
    MultibootPage page;
    MultibootScan scan(session, sim.locale, page);
    SessionScope scope(session);
    if (!scope.open())
        fail("can't open the session");
    // The first scan installs the boot menu; the second is what every later one sends.
    if (!scan.CHECK_DEVICES())
        fail("the first scan failed");
    std::vector<std::string> lines;
    session.lineObserver = [&](const QString& line) { lines.push_back(line.toStdString()); };
    if (!scan.CHECK_DEVICES() || page.LB_img.size() != 5)
        fail("the scan did not find the five images");
    session.lineObserver = nullptr;

    BareTelnet bare(box.addr());
    bare.login("root", "tulipcat");

    const auto ours = [&] {
        return timedMs([&] {
            if (!scan.CHECK_DEVICES())
                fail("a scan failed");
        });
    };
    const auto theirs = [&] {
        return timedMs([&] {
            for (const std::string& line : lines) {
                bare.send(line);
                bare.readUntil("KX>");
            }
        });
    };
    std::vector<double> ourTimes, bareTimes;
    interleaved(rounds, ours, theirs, ourTimes, bareTimes);
    const Spread o = spread(ourTimes), b = spread(bareTimes);
    std::printf("Storage scan of a DM7000 with CF, USB, HDD and NFS (5 images), %zu command lines, %d rounds:\n",
                lines.size(), rounds);
    std::printf("  the program's scan   median %8.1f ms  [%.1f, %.1f]\n", o.median, o.p10, o.p90);
    std::printf("  bare client, lines   median %8.1f ms  [%.1f, %.1f]\n", b.median, b.p10, b.p90);
    std::printf("  ratio of medians %.2f (aim: at most 1.2)\n", o.median / b.median);
    return 0;
}
