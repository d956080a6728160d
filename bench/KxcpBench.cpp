// kxcp -a (host build, its size check and zero-block test included) against
// GNU cp -a copying the same tree of about 200 MiB, many small files, some
// medium, a few large and some links, within one file system in the build
// tree. Each copy runs in namespaces of its own, cp too, so both pay the
// same start; the destination is removed and the disk synced between copies,
// outside the timing. The source stays in the page cache for both. Rounds
// alternate which side goes first.
//
//   build/bench/kxcp-bench [ROUNDS]     (as root: it makes namespaces)
#include "BenchSupport.h"
#include "support/IsolatedRun.h"
#include "support/SeededBytes.h"
#include "support/TestPaths.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

using namespace bench;
namespace fs = std::filesystem;

namespace {

struct Tree
{
    size_t files = 0, links = 0, bytes = 0;
};

Tree makeTree(const std::string& root)
{
    Tree t;
    std::mt19937 rng(7);
    const auto file = [&](const std::string& path, size_t size) {
        std::ofstream(path, std::ios::binary) << seededBytes(size, unsigned(rng()));
        t.files++;
        t.bytes += size;
    };
    // Many small files in nested folders, as an image's root holds them.
    for (int d = 0; d < 60; d++) {
        const std::string dir = root + "/etc" + std::to_string(d / 10) + "/lib" + std::to_string(d);
        fs::create_directories(dir);
        for (int i = 0; i < 100; i++)
            file(dir + "/f" + std::to_string(i), 512 + rng() % (16 * 1024));
        for (int i = 0; i < 5; i++)
            fs::create_symlink("f" + std::to_string(i), dir + "/link" + std::to_string(i)), t.links++;
    }
    fs::create_directories(root + "/usr/share");
    for (int i = 0; i < 120; i++)
        file(root + "/usr/share/m" + std::to_string(i), 256 * 1024 + rng() % (768 * 1024));
    fs::create_directories(root + "/boot");
    for (int i = 0; i < 3; i++)
        file(root + "/boot/big" + std::to_string(i), 26 * 1024 * 1024 + rng() % (1024 * 1024));
    return t;
}

double copyMs(const std::vector<std::string>& command, const std::string& dst)
{
    fs::remove_all(dst);
    sync();
    RunResult r;
    const double t = timedMs([&] { r = runIsolated(command, 600); });
    if (r.status != 0 || !r.out.empty() || !r.err.empty()) {
        std::fprintf(stderr, "%s: status %d\n%s%s", command[0].c_str(), r.status, r.out.c_str(), r.err.c_str());
        std::exit(1);
    }
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    if (rounds < 1)
        fail("usage: kxcp-bench [ROUNDS]");
    const std::string work = std::string(BUILD_DIR) + "/bench-kxcp";
    fs::remove_all(work);
    const Tree tree = makeTree(work + "/src");
    const std::string kxcp = receiverPath(Build::Host, "kxcp");
    const std::vector<std::string> ourCommand = {kxcp, "-a", work + "/src", work + "/ours"};
    const std::vector<std::string> cpCommand = {"/bin/cp", "-a", work + "/src", work + "/theirs"};

    // Warm the source into the page cache and check the copy once.
    copyMs(cpCommand, work + "/theirs");
    copyMs(ourCommand, work + "/ours");
    if (runIsolated({"/usr/bin/diff", "-r", "--no-dereference", work + "/src", work + "/ours"}).status != 0)
        fail("kxcp's copy differs from the source");

    std::vector<double> start, ours, theirs;
    for (int i = 0; i < rounds; i++)
        start.push_back(timedMs([] { runIsolated({"/bin/true"}); }));
    interleaved(
        rounds, [&] { return copyMs(ourCommand, work + "/ours"); },
        [&] { return copyMs(cpCommand, work + "/theirs"); }, ours, theirs);
    const Spread o = spread(ours), c = spread(theirs), s = spread(start);
    const double mib = double(tree.bytes) / (1024 * 1024);
    std::printf("Copy of %.1f MiB in %zu files and %zu links, same file system, %d rounds:\n", mib, tree.files,
                tree.links, rounds);
    std::printf("  kxcp -a   median %8.1f ms  [%.1f, %.1f]  %6.1f MiB/s\n", o.median, o.p10, o.p90,
                mib / o.median * 1000);
    std::printf("  cp -a     median %8.1f ms  [%.1f, %.1f]  %6.1f MiB/s\n", c.median, c.p10, c.p90,
                mib / c.median * 1000);
    std::printf("  (namespaces alone: median %.1f ms, in both)\n", s.median);
    std::printf("  kxcp's throughput / cp's: %.2f (aim: at least 0.9)\n", c.median / o.median);
    fs::remove_all(work);
    return 0;
}
