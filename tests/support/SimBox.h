#pragma once

#include "support/SimAddress.h"

#include <memory>
#include <string>
#include <vector>

struct SimBoxOptions
{
    std::string model = "dm500";
    // More boxsim start options: {"--reboot-delay", "1", "--fault", "bad_write=1"}.
    std::vector<std::string> args;
};

// A simulated receiver (sim/boxsim) for the length of a test.
class SimBox
{
public:
    // On an address leased from the pool (SimAddress) for the box's life:
    // SimBox box(SimBoxOptions{.model = "dm7020", .args = {"--reboot-delay", "1"}}).
    explicit SimBox(const SimBoxOptions& options = {});
    // On a fixed address, for a test that needs one: nothing keeps another
    // test off it.
    SimBox(std::string addr, std::string model = "dm500", std::vector<std::string> options = {});
    ~SimBox();
    SimBox(const SimBox&) = delete;
    SimBox& operator=(const SimBox&) = delete;

    const std::string& addr() const { return m_addr; }
    const std::string& state() const { return m_state; }

    // boxsim VERB ... --state STATE; returns its standard output, throws on failure.
    std::string run(const std::vector<std::string>& args) const;
    // A fault on the running box (sim/README.md), e.g. "telnet_drop_on=TEXT" or
    // "freeze" (every process of the box stopped, connections kept open).
    void fault(const std::string& fault) const { run({"fault", fault}); }
    void clearFault(const std::string& key) const { run({"fault", "--clear", key}); }
    // A shell line inside the box (not through telnet); its standard output.
    std::string sh(const std::string& line) const { return run({"exec", "--", "/bin/sh", "-c", line}); }
    std::string webLog() const { return run({"weblog"}); }
    // Waits until the box's telnet server listens (after a restart: see waitRestarted).
    void waitUp(int seconds = 20) const { waitRestarted(-1, seconds); }
    // How often the box has booted so far.
    int boots() const;
    // Waits until the box has booted again since boots() was before, and its
    // telnet server listens.
    void waitRestarted(int bootsBefore, int seconds = 30) const;

private:
    void start(const std::string& model, const std::vector<std::string>& options);

    std::unique_ptr<SimAddress> m_lease; // released after the box stopped
    std::string m_addr;
    std::string m_state;
};
