/*
 * Leases a loopback address by taking an exclusive flock on that address's lock file in the shared
 * folder, and keeps the descriptor open so the lock lasts as long as the object. An address whose
 * lock is free is still passed over if anything answers on a box port there. The constructor scans
 * the pool again and again for up to two minutes before throwing, and the destructor's close
 * releases the lock.
 */
#include "support/SimAddress.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The ports boxsim start needs free: the proxy's and the servers' inside.
constexpr int kBoxPorts[] = {23, 21, 80, 2323, 2121, 8080};

// A connect that succeeds means something listens; a refusal or any other failure counts as
// nothing listening.
bool listening(const std::string& addr, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("can't create socket: ") + strerror(errno));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    const bool answered = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return answered;
}

bool unused(const std::string& addr)
{
    for (int port : kBoxPorts)
        if (listening(addr, port))
            return false;
    return true;
}

} // namespace

SimAddress::SimAddress()
{
    // Shared by every user's tests, like /tmp itself.
    if (mkdir(kSimAddressFolder, 0777) == 0)
        chmod(kSimAddressFolder, 01777);
    else if (errno != EEXIST)
        throw std::runtime_error(std::string("can't create ") + kSimAddressFolder + ": " + strerror(errno));
    // Each process starts at another address, so parallel tests seldom try the same lock.
    const int first = int(getpid()) % kSimAddressCount;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    do {
        for (int i = 0; i < kSimAddressCount; ++i) {
            const std::string addr = "127.0.2." + std::to_string((first + i) % kSimAddressCount + 1);
            const std::string path = std::string(kSimAddressFolder) + "/" + addr + ".lock";
            // O_CREAT makes the lock file on first use; a read-only descriptor is enough for
            // flock.
            const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0)
                throw std::runtime_error("can't open " + path + ": " + strerror(errno));
            // A held lock skips the port probe; a free lock on an address where a box answers is
            // dropped again by the close below.
            if (flock(fd, LOCK_EX | LOCK_NB) == 0 && unused(addr)) {
                m_lock = fd;
                m_addr = addr;
                return;
            }
            close(fd);
        }
        // After a full pass finds nothing, wait 200 ms before scanning again.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    throw std::runtime_error(std::string("can't lease a simulator address: every lock in ") + kSimAddressFolder +
                             " is held");
}

SimAddress::~SimAddress()
{
    close(m_lock);
}
