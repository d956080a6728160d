// Installing a 6 MiB cramfs + squashfs image into the simulated USB stick of
// a DM7000: the program's whole installation (questions answered, the image
// made the default) against a baseline in the same run: curl uploading the
// same files, then the same unpacking script started by a bare telnet
// client. The program also checks the upload, adapts the image and rescans
// the storage; the baseline does none of that. Rounds alternate which side
// goes first; each round installs under a new name and removes it after.
//
//   build/bench/install-bench [ROUNDS] [MBIT]     (as root: it starts a box)
//
// MBIT paces the box's connections to a receiver's Ethernet (10 or 100);
// without it they run at the machine's own speed. BENCH_TRACE=1 prints every
// command line the program sends, with its time.
#include "BenchSupport.h"
#include "install/ImageInstall.h"
#include "multiboot/MultibootScan.h"
#include "session/SessionScope.h"
#include "support/SimBox.h"
#include "support/SimSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTemporaryDir>

#include <cstdlib>

using namespace bench;

namespace {

// Between rounds, untimed: the image removed and written out, and the flash
// partition's files stored back (the simulator does that in the background
// after an unmount), so that neither lands in the next round's time.
void settle(const SimBox& box, const std::string& name)
{
    box.sh("rm -rf /mnt/usb/kxpro/" + name + "; sync");
    const std::string pending = box.state() + "/box/jffs2.pending";
    for (int i = 0; i < 400 && QFileInfo::exists(QString::fromStdString(pending)); i++)
        QThread::msleep(25);
}

void curlPut(const std::string& addr, const std::string& local, const std::string& remote)
{
    const std::string line = "curl -s --ftp-create-dirs -T '" + local + "' 'ftp://root:tulipcat@" + addr + remote + "'";
    if (std::system(line.c_str()) != 0)
        fail("curl could not upload");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1)
        fail("usage: install-bench [ROUNDS] [MBIT]");
    QTemporaryDir dir;
    SimBox box(SimBoxOptions{.model = "dm7000", .args = {"--storage", "usb=256M:disc"}});
    const QString image = dir.filePath("bench.img");
    box.run({"image", "make-img", image.toStdString(), "--squashfs"});
    {
        QFile f(image);
        if (!f.open(QIODevice::ReadWrite) || f.size() > 6 << 20)
            fail("the image can't be padded to 6 MiB");
        f.seek(f.size());
        QByteArray tail((6 << 20) - f.size(), '\0');
        for (qsizetype i = 0; i < tail.size(); ++i)
            tail[i] = char((i * 2654435761u) >> 24);
        f.write(tail);
    }
    const int mbit = argc > 2 ? std::atoi(argv[2]) : 0;
    if (mbit > 0)
        box.fault("slow=" + std::to_string(mbit * 125000));
    SimSession sim(box.addr(), {"kxpro", "volfree", "kxcp", "unc", "losetup", "fpkick"});
    ReceiverProfile profile = sim.session.profile();
    profile.StorageFlags = QStringLiteral("U");
    sim.session.setProfile(profile);
    MultibootPage page;
    MultibootScan scan(sim.session, sim.locale, page);
    {
        SessionScope scope(sim.session);
        if (!scope.open() || !scan.CHECK_DEVICES())
            fail("the first scan failed");
    }
    // The baseline's files, as the program uploads them.
    const QString tools = dir.filePath("tools");
    QDir().mkpath(tools);
    for (const char* payload : {"UN", "UNC", "LOSETUP", "KXCP"})
        sim.payloads.writeTo(payload, tools + '/' + QString(payload).toLower());

    static QElapsedTimer clock;
    const bool trace = std::getenv("BENCH_TRACE");
    const auto note = [&](const QString& line) {
        if (trace)
            std::fprintf(stderr, "%7lld %s\n", (long long)clock.elapsed(), line.left(100).toLocal8Bit().constData());
    };
    if (trace) {
        clock.start();
        sim.session.lineObserver = note;
    }
    int round = 0;
    const auto ours = [&] {
        const QString name = QStringLiteral("p%1").arg(++round);
        ImageInstall install(sim.session, sim.locale, scan, page);
        install.vuzovOroz = false;
        install.chooseDevice = [] { return QStringLiteral("/mnt/usb"); };
        install.DialogNomeImmagine = [&](const QString&) -> std::optional<QString> { return name; };
        const double t = timedMs([&] {
            note("--- installation " + name);
            if (!install.DragDropPanel2FileDropped(image)) {
                for (const auto& m : sim.ui.messages)
                    std::fprintf(stderr, "%s\n", m.text.toLocal8Bit().constData());
                fail("an installation failed");
            }
            note("--- done");
        });
        settle(box, name.toStdString());
        return t;
    };
    const auto theirs = [&] {
        const std::string name = "b" + std::to_string(++round);
        const double t = timedMs([&] {
            const std::string addr = box.addr(), t = tools.toStdString();
            curlPut(addr, t + "/un", "/mnt/usb/un");
            curlPut(addr, t + "/unc", "/mnt/usb/unc");
            curlPut(addr, t + "/losetup", "/mnt/usb/losetup");
            curlPut(addr, t + "/kxcp", "/tmp/kxcp");
            curlPut(addr, image.toStdString(), "/mnt/usb/img");
            BareTelnet bare(addr);
            bare.login("root", "tulipcat");
            for (const std::string line : {"chmod 755 /mnt/usb/un /mnt/usb/unc /mnt/usb/losetup /tmp/kxcp",
                                           "mkdir /mnt/usb/kxpro"}) {
                bare.send(line);
                bare.readUntil("KX>");
            }
            bare.send("/mnt/usb/un kxpro/" + name + " /mnt/usb");
            bare.readUntil("--- DONE");
            bare.readUntil("KX>");
        });
        settle(box, name);
        return t;
    };
    std::vector<double> ourTimes, bareTimes;
    interleaved(rounds, ours, theirs, ourTimes, bareTimes);
    const Spread o = spread(ourTimes), b = spread(bareTimes);
    std::printf("Installing a 6 MiB cramfs + squashfs image on the USB stick of a DM7000, %d rounds, %s:\n", rounds,
                mbit > 0 ? (std::to_string(mbit) + " Mbit/s link").c_str() : "the machine's own link speed");
    std::printf("  the program's installation   median %8.1f ms  [%.1f, %.1f]\n", o.median, o.p10, o.p90);
    std::printf("  curl uploads + bare script   median %8.1f ms  [%.1f, %.1f]\n", b.median, b.p10, b.p90);
    std::printf("  ratio of medians %.2f (aim: at most 1.2)\n", o.median / b.median);
    return 0;
}
