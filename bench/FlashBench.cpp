// imgflash against mtd-utils flashcp -v writing the same 6 MiB image onto the
// same simulated flash (device shim), each in namespaces of its own, in one
// run: erase, write and read-back of both.
#include "support/IsolatedRun.h"
#include "support/SeededBytes.h"
#include "support/TestPaths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock seconds, not ms, of one command run with a /tmp of its own; any status other than
// expected prints the run's stderr and ends the program.
double timed(const std::vector<std::string>& command, int expected)
{
    const auto t = Clock::now();
    const RunResult r = runWithPrivateTmp(command);
    if (r.status != expected) {
        std::fprintf(stderr, "unexpected status %d: %s\n", r.status, r.err.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - t).count();
}

} // namespace

int main()
{
    const std::string work = std::string(BUILD_DIR) + "/bench-flash";
    std::filesystem::create_directories(work);
    // 128 KiB erase blocks: root is 48 of them, 6291456 bytes (6 MiB); all is 62, 8126464 bytes
    // (7.75 MiB).
    const size_t block = 131072, root = 48 * block, all = 62 * block;
    std::ofstream(work + "/img", std::ios::binary) << seededBytes(root, 1);
    std::ofstream(work + "/shim.conf") << "flash " << work << "/flash\nerasesize " << block << "\nmtd 0 0 " << root
                                       << "\nmtd 3 0 " << all << "\nfp0 reboot\n";
    const std::string env = "env LD_PRELOAD=" BOXSHIM_PATH " BOXSIM_SHIM_CONF=" + work + "/shim.conf ";
    // Prefixed to both commands, so each timed run also pays for copying the image and fpkick into
    // its private /tmp.
    const std::string setup = "cp " + work + "/img /tmp/img && cp " +
                              receiverPath(Build::Host, "fpkick") + " /tmp/fpkick && ";
    std::vector<double> ours, theirs;
    for (int i = 0; i < 5; i++) {
        // The whole flash is refilled with the same byte before each side, so both start from
        // identical content.
        std::ofstream(work + "/flash", std::ios::binary) << std::string(all, '\x5a');
        // imgflash ends by restarting the box: the namespace ends with SIGHUP.
        ours.push_back(timed({"/bin/sh", "-c", setup + env + receiverPath(Build::Host, "imgflash") + " >/dev/null"},
                             128 + 1));
        std::ofstream(work + "/flash", std::ios::binary) << std::string(all, '\x5a');
        // flashcp writes only through mtd 0, the 6 MiB root span, and must exit 0.
        theirs.push_back(timed({"/bin/sh", "-c", setup + env + "/usr/sbin/flashcp -v /tmp/img /dev/mtd/0 >/dev/null"}, 0));
    }
    // With 5 runs, index 2 after sorting is the median; a ratio above 1 means imgflash took
    // longer.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    std::printf("6 MiB image, median of 5: imgflash %.3f s (erases all 7.75 MiB), flashcp -v %.3f s: %.2fx\n", ours[2],
                theirs[2], ours[2] / theirs[2]);
    std::filesystem::remove_all(work);
    return 0;
}
