#pragma once

#include "support/IsolatedRun.h"
#include "support/SeededBytes.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

constexpr size_t kBlock = 131072;
constexpr int kRestarted = 128 + 1; // fpkick's restart ends the namespace

inline std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A flash writer's host build under the device shim, in namespaces of its
// own with a private /tmp; the flash is a file in the work folder, holding
// random bytes at first.
class FlashFixture : public testing::Test
{
protected:
    // partitions: "mtd N OFFSET SIZE" lines.
    void layout(size_t blocks, const std::string& partitions)
    {
        flash = seededBytes(blocks * kBlock, 7);
        put(work + "/flash", flash);
        m_partitions = partitions;
        conf();
    }

    void conf(const std::string& faults = "")
    {
        put(work + "/shim.conf", "flash " + work + "/flash\nerasesize " + std::to_string(kBlock) + "\n" +
                                     m_partitions + "fp0 reboot\n" + faults);
        std::filesystem::remove(work + "/shim.conf.state");
    }

    void SetUp() override
    {
        std::string tmpl = std::string(BUILD_DIR) + "/tests/flash-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        work = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(work); }

    // Runs script in the namespaces with a private /tmp holding fpkick
    // there; "$@" in it runs program under the shim. Files named in inputs
    // (work-folder names) are copied to /tmp first.
    RunResult run(const std::string& program, const std::vector<std::string>& inputs,
                  const std::string& script = "exec \"$@\"", std::vector<std::string> args = {})
    {
        std::string setup = "cp " + receiverPath(Build::Host, "fpkick") + " /tmp/fpkick";
        for (const auto& name : inputs)
            setup += " && cp " + work + "/" + name + " /tmp/" + name;
        std::vector<std::string> command{"/bin/sh", "-c", setup + " && " + script, "sh", "env",
                                         "LD_PRELOAD=" BOXSHIM_PATH, "BOXSIM_SHIM_CONF=" + work + "/shim.conf",
                                         receiverPath(Build::Host, program)};
        command.insert(command.end(), args.begin(), args.end());
        return runWithPrivateTmp(command);
    }

    std::string region(size_t offset, size_t size) { return bytesOf(work + "/flash").substr(offset, size); }

    std::string work;
    std::string flash;

private:
    std::string m_partitions;
};

// stderr without the shell's complaint about the second restart helper: the
// restart ends the namespace a moment after the first one returns, so the
// writer may still get to try /var/tmp/fpkick.
inline std::string errors(const RunResult& r)
{
    std::string err = r.err;
    const std::string fallback = "sh: 1: /var/tmp/fpkick: not found\n";
    if (const auto at = err.find(fallback); at != std::string::npos)
        err.erase(at, fallback.size());
    return err;
}

// head + "%3d" + tail for each percent.
inline std::string lines(const std::string& head, const std::vector<int>& percents, const std::string& tail)
{
    std::string s;
    for (int p : percents) {
        std::string n = std::to_string(p);
        s += head + std::string(3 - n.size(), ' ') + n + tail;
    }
    return s;
}

// The percents k * 100 / of for k = from..to.
inline std::vector<int> steps(int from, int to, int of)
{
    std::vector<int> v;
    for (int k = from; k <= to; k++)
        v.push_back(k * 100 / of);
    return v;
}
