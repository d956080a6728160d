// The boot menu's start on a simulated DM7000 whose USB stick holds two
// images: the wall time from kxpro's start to its first full menu frame (the
// frame the menu then keeps while it waits for a key), and kxpro's own CPU
// time up to then, its children (the mount, ls and df commands) left out.
// The baseline, in the same run: the same frame drawn into memory by the
// menu's own code in this process. Then the PowerPC build's size against
// the 64 KiB the flash's writable partition leaves it. The aim: the menu
// drawn within 100 ms of the program's own time.
//
// As root, after the build (the simulator needs build/toolchain/busybox):
//     nice ninja -C build -j1 bootmenu-bench && build/bench/bootmenu-bench [ROUNDS]
//
// kxpro's host build runs in the box (copied to /var/tuxbox/plugins/kxpro);
// the framebuffer is polled from here in the box's state folder (fb.raw),
// the CPU time read from /proc/PID/schedstat of kxpro's host PID.
extern "C" {
#include "kxpro.h"
}

#include "support/SimBox.h"
#include "support/TestPaths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const char* const Stick = "/dev/scsi/host0/bus0/target0/lun0/disc";
// The settings with the menu shown, written in the box by printf.
const char* const Config = "2.0\\nFlashImage\\nFlashImage\\nyes\\nyes\\nno\\nno\\nno\\n";

// Thrown, so that the box is stopped on the way out.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what);
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Empty when it can't be read: a process in /proc may end while it is read.
std::string readFile(const std::string& path)
{
    std::string data;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        data.append(buf, size_t(n));
    close(fd);
    return n < 0 ? std::string() : data;
}

// Nanoseconds the task has run on a CPU: its own, not its children's.
long long cpuNs(pid_t pid)
{
    long long ns = -1;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "r")) {
        if (std::fscanf(f, "%lld", &ns) != 1)
            ns = -1;
        std::fclose(f);
    }
    return ns;
}

std::string comm(pid_t pid)
{
    std::string name = readFile("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

struct Stats
{
    double median, min, max;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

struct Round
{
    double launchMs; // boxsim exec started to kxpro's exec
    double frameMs;  // kxpro's exec to its first full frame
    double cpuMs;    // kxpro's CPU time at that frame
    std::string frame;
};

// One start of the menu in the box, ended with ok once its frame settled.
Round timeStart(const SimBox& box)
{
    const std::string boxDir = box.state() + "/box";
    for (const char* name : {"fb.raw", "fb.cmap", "fb.var", "rc.queue"})
        fs::remove(boxDir + "/" + name);
    // Each start mounts the stick anew, as at power-on.
    box.sh("umount /mnt/usb 2>/dev/null; true");

    const std::string boxsim = BOXSIM_PATH, build = BUILD_DIR, state = box.state();
    std::vector<std::string> args{boxsim, "exec", "--state", state, "--build", build, "--",
                                  "/var/tuxbox/plugins/kxpro"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t exec = -1;
    const auto launched = Clock::now();
    if (posix_spawn(&exec, argv[0], &files, nullptr, argv.data(), environ) != 0)
        fail("can't run boxsim exec");
    posix_spawn_file_actions_destroy(&files);

    // boxsim becomes nsenter, whose child becomes kxpro: its start is that exec.
    pid_t menu = -1;
    Clock::time_point started;
    const std::string children = "/proc/" + std::to_string(exec) + "/task/" + std::to_string(exec) + "/children";
    while (menu < 0) {
        if (Clock::now() - launched > std::chrono::seconds(20) || waitpid(exec, nullptr, WNOHANG) != 0)
            fail("kxpro did not start in the box");
        const std::string list = readFile(children);
        const pid_t child = pid_t(std::atoi(list.c_str()));
        if (child > 0 && comm(child) == "kxpro") {
            started = Clock::now();
            menu = child;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }

    // Every new content of the framebuffer, with when it was seen and the CPU time then.
    struct Seen
    {
        Clock::time_point at;
        long long cpu;
        std::string frame;
    };
    std::vector<Seen> seen;
    Clock::time_point lastChange = Clock::now();
    while (Clock::now() - lastChange < std::chrono::seconds(1)) {
        if (Clock::now() - started > std::chrono::seconds(5))
            fail("the menu's frame did not settle within 5 s");
        std::string frame = readFile(boxDir + "/fb.raw");
        const auto at = Clock::now();
        const long long cpu = cpuNs(menu);
        if (frame.size() == size_t(KX_WIDTH) * KX_HEIGHT && (seen.empty() || frame != seen.back().frame)) {
            seen.push_back({at, cpu, std::move(frame)});
            lastChange = at;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string& settled = seen.back().frame;
    const Seen& first = *std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.frame == settled; });
    if (first.cpu < 0)
        fail("no CPU time in /proc/" + std::to_string(menu) + "/schedstat");
    Round round{ms(started - launched), ms(first.at - started), double(first.cpu) / 1e6, settled};

    box.run({"key", "ok"});
    int status = -1;
    for (int i = 0; i < 500 && waitpid(exec, &status, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (status == -1) {
        kill(menu, SIGKILL);
        waitpid(exec, &status, 0);
        fail("ok did not end the menu");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("kxpro ended with status " + std::to_string(status));
    return round;
}

// The first frame as the program draws it on the box, drawn here in memory;
// the CPU time it took.
double drawInMemory(std::string& frame)
{
    kx_menu m{};
    std::strcpy(m.entries[0], "DM7000 FlashImage 2.4.20");
    std::strcpy(m.entries[++m.count], "alpha");
    std::strcpy(m.entries[++m.count], "beta");
    m.cf_end = 1;
    m.usb_end = m.hdd_end = m.count + 1;
    frame.assign(size_t(KX_WIDTH) * KX_HEIGHT, '\0');
    timespec a, b;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    kx_attach_screen(reinterpret_cast<unsigned char*>(frame.data()), KX_WIDTH);
    kx_screen_colours();
    kx_clear_screen();
    int first, row;
    unsigned char label[50 * 40];
    kx_menu_frame(&m, &first, &row, label);
    kx_device_label(&m, first + row, label);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    return double(b.tv_sec - a.tv_sec) * 1e3 + double(b.tv_nsec - a.tv_nsec) / 1e6;
}

int bench(int rounds)
{
    SimBox box(SimBoxOptions{.model = "dm7000", .args = {"--storage", "usb=64M:disc"}});
    box.sh(std::string("mount ") + Stick + " /mnt/usb && mkdir -p /mnt/usb/kxpro/alpha /mnt/usb/kxpro/beta && "
           "umount /mnt/usb");
    // Through the box's own shell: its /var may be a file system of its own.
    const std::string install = std::string("'") + BOXSIM_PATH + "' exec --state '" + box.state() + "' --build '" +
                                BUILD_DIR + "' -- /bin/sh -c 'mkdir -p /var/tuxbox/plugins && cat > " +
                                "/var/tuxbox/plugins/kxpro && chmod 755 /var/tuxbox/plugins/kxpro' < '" +
                                RECEIVER_HOST_DIR + "/kxpro'";
    if (std::system(install.c_str()) != 0)
        fail("can't copy kxpro into the box");

    std::vector<double> launch, frame, cpu, drawing;
    std::string drawn;
    for (int i = 0; i < rounds; i++) {
        box.sh(std::string("printf '") + Config + "' > /var/tuxbox/plugins/kxpro.cfg");
        const Round r = timeStart(box);
        drawing.push_back(drawInMemory(drawn));
        if (r.frame != drawn)
            fail("the frame the menu settled in is not its first frame drawn in memory");
        launch.push_back(r.launchMs);
        frame.push_back(r.frameMs);
        cpu.push_back(r.cpuMs);
    }

    const auto f = stats(frame), c = stats(cpu), d = stats(drawing), l = stats(launch);
    const auto ppc = fs::file_size(std::string(RECEIVER_PPC_DIR) + "/kxpro");
    std::printf("kxpro (host build) on a simulated DM7000, USB stick with 2 images, %d starts:\n", rounds);
    std::printf("  start to first full menu frame   median %7.1f ms  (min %.1f, max %.1f)\n", f.median, f.min, f.max);
    std::printf("  kxpro's own CPU time to then     median %7.1f ms  (min %.1f, max %.1f)  aim: under 100 ms\n",
                c.median, c.min, c.max);
    std::printf("  baseline: that frame drawn here  median %7.1f ms  (min %.1f, max %.1f) CPU\n", d.median, d.min,
                d.max);
    std::printf("  (boxsim exec to kxpro's start    median %7.1f ms, not counted above)\n", l.median);
    std::printf("PowerPC build: %llu bytes of 65536\n", static_cast<unsigned long long>(ppc));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 7;
    try {
        if (geteuid() != 0)
            fail("the simulator needs root");
        return bench(rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bootmenu-bench: %s\n", e.what());
        return 1;
    }
}
