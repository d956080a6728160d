#pragma once

#include <string>

// A loopback address for a simulated box, leased from a pool that every test
// process on the machine shares (C++ and the simulator's Python tests alike):
// one lock file per address in kSimAddressFolder, held with flock while the
// lease lives. CTest runs tests in parallel, so no test picks an address
// itself. An address where something listens on a box port (a box started by
// hand) is passed over. With no box started on it, a leased address is one
// where every connection is refused at once.
class SimAddress
{
public:
    // Waits while every address is leased; throws when none frees up.
    SimAddress();
    ~SimAddress();
    SimAddress(const SimAddress&) = delete;
    SimAddress& operator=(const SimAddress&) = delete;

    const std::string& addr() const { return m_addr; }

private:
    int m_lock = -1;
    std::string m_addr;
};

// The pool: 127.0.2.1 to 127.0.2.kSimAddressCount, away from 127.0.0.x where
// the demo and the examples in sim/README.md start boxes by hand.
inline constexpr const char* kSimAddressFolder = "/tmp/brindlewick-sim-addresses";
inline constexpr int kSimAddressCount = 64;
