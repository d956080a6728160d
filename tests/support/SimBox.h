#pragma once

#include <string>
#include <vector>

// A simulated receiver (sim/boxsim) for the length of a test.
class SimBox
{
public:
    SimBox(std::string addr, std::string model = "dm500", std::vector<std::string> options = {});
    ~SimBox();
    SimBox(const SimBox&) = delete;
    SimBox& operator=(const SimBox&) = delete;

    const std::string& addr() const { return m_addr; }
    const std::string& state() const { return m_state; }

    // boxsim VERB ... --state STATE; returns its standard output, throws on failure.
    std::string run(const std::vector<std::string>& args) const;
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
    std::string m_addr;
    std::string m_state;
};
