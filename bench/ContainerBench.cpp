// Backup files beside a baseline measured in the same run: BuildKX2file plus
// ReadKX2file versus copying the same bytes as plainly as the system can,
// and packing "jimg" and "cimg" versus the zip -9 command line.
#include "flash/BackupContainer.h"
#include "flash/ImageArchive.h"
#include "support/TestImages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double medianMs(int runs, const std::function<void()>& prepare, const std::function<void()>& run)
{
    std::vector<double> times;
    for (int i = 0; i < runs; i++) {
        if (prepare)
            prepare();
        const auto start = Clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return median(times);
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "can't write %s\n", qPrintable(path));
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const auto at = [&](const QString& name) { return QDir(dir.path()).filePath(name); };
    QDir(dir.path()).mkpath("stage");
    QDir(dir.path()).mkpath("dumps");
    constexpr int Runs = 7;

    // The container: an image archive of a flash backup's size, through
    // BuildKX2file and back out through ReadKX2file.
    const QByteArray archiveBytes = dumpLike(8 * 1024 * 1024, 1);
    write(at("archive"), archiveBytes);
    BackupContainer container(at("stage"));
    container.BackupMagic = BackupContainer::MagicFBK2;
    const QString staged = container.stagedPath(BackupContainer::imageStageName());

    // Each round times both, one after the other, so that the machine's
    // load falls on both alike. Staging the archive is left out of the time.
    std::vector<double> containerTimes, copyTimes;
    for (int i = 0; i < 3 * Runs; i++) {
        std::filesystem::copy_file(at("archive").toStdString(), staged.toStdString(),
                                   std::filesystem::copy_options::overwrite_existing);
        auto start = Clock::now();
        container.BuildKX2file(at("b.kx2"));
        QFile f(at("b.kx2"));
        if (!f.open(QIODevice::ReadOnly) || !BackupContainer::readHeader(f))
            return 1;
        if (const auto result = container.ReadKX2file(f); !result.complete()) {
            std::fprintf(stderr, "%s\n", qPrintable(result.reason));
            return 1;
        }
        containerTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // The same bytes moved the same two ways (into a file, back out of
        // it), with the system's own copy.
        start = Clock::now();
        std::filesystem::copy_file(at("archive").toStdString(), at("copy1").toStdString(),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(at("copy1").toStdString(), at("copy2").toStdString(),
                                   std::filesystem::copy_options::overwrite_existing);
        copyTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double containerMs = median(containerTimes);
    const double copyMs = median(copyTimes);
    if (QFile(staged).size() != archiveBytes.size()) {
        std::fprintf(stderr, "read back the wrong size\n");
        return 1;
    }
    const double mb = archiveBytes.size() / 1e6;
    const double containerRate = mb / ((containerMs) / 1000);
    const double copyRate = mb / (copyMs / 1000);
    std::printf("container: BuildKX2file+ReadKX2file %.1f ms (%.0f MB/s), two plain copies %.1f ms (%.0f MB/s): "
                "%.2fx\n",
                containerMs, containerRate, copyMs, copyRate, containerRate / copyRate);

    // Packing: both dumps of a receiver, deflate at the highest level.
    write(at("dumps/jimg"), dumpLike(ImageArchive::DataPartitionSize, 2));
    write(at("dumps/cimg"), dumpLike(ImageArchive::RootPartitionSize, 3));
    const double packMs = medianMs(Runs, {}, [&] { ImageArchive::pack(at("dumps"), at("ours.zip"), [](int) {}); });
    const QString zip = QStandardPaths::findExecutable("zip");
    if (zip.isEmpty()) {
        std::printf("packing: ours %.1f ms; no zip command for the baseline\n", packMs);
        return 0;
    }
    const double zipMs = medianMs(Runs, {}, [&] {
        QFile::remove(at("theirs.zip"));
        QProcess p;
        p.setWorkingDirectory(at("dumps"));
        p.start(zip, {"-9", "-q", "-X", at("theirs.zip"), "jimg", "cimg"});
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            std::exit(1);
    });
    std::printf("packing 7.75 MiB: libzip level 9 %.1f ms (%lld bytes), zip -9 %.1f ms (%lld bytes): %.2fx as fast\n",
                packMs, QFile(at("ours.zip")).size(), zipMs, QFile(at("theirs.zip")).size(), zipMs / packMs);
    return 0;
}
