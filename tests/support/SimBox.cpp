/*
 * Drives the boxsim script for one simulated box. The constructor makes a state folder under /tmp
 * and runs boxsim start on an address that is either leased from the pool or given by the caller;
 * the destructor runs boxsim stop and deletes the folder; run passes other verbs with the same
 * state folder. Each boxsim call is one shell line of quoted words, with stderr merged into the
 * captured text. boots and waitRestarted read the boot log in the state folder to tell when the
 * box has started again.
 */
#include "support/SimBox.h"

#include "support/TestPaths.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <sys/wait.h>

namespace {

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string capture(const std::string& command, int& status)
{
    // stderr joins stdout, so boxsim's failure messages end up in the text of the exceptions
    // thrown by callers.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        throw std::runtime_error("can't run " + command);
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    const int rc = pclose(p);
    // A command that doesn't exit normally, such as one killed by a signal, reports 128.
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
    return out;
}

std::string boxsim(const std::vector<std::string>& args, int& status)
{
    // Options right after the verb: exec passes everything after "--" on.
    std::string line = quote(BOXSIM_PATH) + " " + quote(args.front()) + " --build " + quote(BUILD_DIR);
    for (auto a = args.begin() + 1; a != args.end(); ++a)
        line += " " + quote(*a);
    return capture(line, status);
}

} // namespace

// The lease lives as long as the box, so no other test process takes the address while this box
// runs on it.
SimBox::SimBox(const SimBoxOptions& options) : m_lease(std::make_unique<SimAddress>()), m_addr(m_lease->addr())
{
    start(options.model, options.args);
}

// A caller-given address comes with no lease; the caller keeps others off it.
SimBox::SimBox(std::string addr, std::string model, std::vector<std::string> options) : m_addr(std::move(addr))
{
    start(model, options);
}

void SimBox::start(const std::string& model, const std::vector<std::string>& options)
{
    char dir[] = "/tmp/simbox-XXXXXX";
    if (!mkdtemp(dir))
        throw std::runtime_error("can't make a state folder");
    m_state = dir;
    std::vector<std::string> args{"start", "--model", model, "--addr", m_addr, "--state", m_state};
    args.insert(args.end(), options.begin(), options.end());
    int status;
    const std::string out = boxsim(args, status);
    // A failed start removes its state folder before throwing, so it leaves nothing behind in
    // /tmp.
    if (status != 0) {
        std::filesystem::remove_all(m_state);
        throw std::runtime_error("can't start the simulated box: " + out);
    }
}

SimBox::~SimBox()
{
    int status;
    // The stop's status is ignored, since a destructor must not throw.
    boxsim({"stop", "--state", m_state}, status);
    std::error_code ignored;
    std::filesystem::remove_all(m_state, ignored);
}

std::string SimBox::run(const std::vector<std::string>& args) const
{
    // Options before the arguments: exec passes everything after "--" on.
    std::vector<std::string> all{args.front(), "--state", m_state};
    all.insert(all.end(), args.begin() + 1, args.end());
    int status;
    std::string out = boxsim(all, status);
    if (status != 0)
        throw std::runtime_error("boxsim " + args.front() + " failed: " + out);
    return out;
}

int SimBox::boots() const
{
    std::ifstream log(m_state + "/run/boot.log");
    int n = 0;
    for (std::string line; std::getline(log, line);)
        if (line.size() > 5 && line.compare(line.size() - 5, 5, " boot") == 0)
            n++;
    return n;
}

void SimBox::waitRestarted(int bootsBefore, int seconds) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // The server inside, not the proxy in front of it, which always answers.
        int status;
        // Only a boot line added since bootsBefore counts; then a TCP connection that bash opens
        // on port 2323 must succeed, or the loop polls again every 100 ms.
        if (boots() > bootsBefore) {
            capture("bash -c 'exec 3<>/dev/tcp/" + m_addr + "/2323'", status);
            if (status == 0)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("the simulated box did not restart");
}
