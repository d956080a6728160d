#pragma once

#include <ostream>
#include <string>
#include <vector>

// Receiver programs kill every process they can see and reboot: tests run
// them only through here, inside fresh namespaces made by nsrun.

struct RunResult
{
    int status = -1; // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

enum class Build { Ppc, Host };

inline const char* buildName(Build build) { return build == Build::Ppc ? "ppc" : "host"; }
inline void PrintTo(Build build, std::ostream* os) { *os << buildName(build); }

struct ReceiverCall
{
    Build build = Build::Ppc;
    std::string program;
    std::vector<std::string> args;
    std::string argv0;   // name to run under; empty: the program's path
    bool strace = false; // PowerPC build only: qemu's system-call log on stderr
};

// Runs command inside new PID, mount and network namespaces.
RunResult runIsolated(const std::vector<std::string>& command, int timeoutSeconds = 60);
// The same with an empty /tmp of its own, the build folder still visible.
RunResult runWithPrivateTmp(const std::vector<std::string>& command, int timeoutSeconds = 60);

// The command line that runs a receiver program of the given build; the
// PowerPC build runs under qemu-ppc on a PPC405, which has no FPU.
std::vector<std::string> receiverCommand(const ReceiverCall& call);
std::string receiverPath(Build build, const std::string& program);

// Shell text quoted for sh -c.
std::string shellQuote(const std::string& text);
std::string shellLine(const std::vector<std::string>& command);

// The system calls named in a qemu -strace log, in order.
std::vector<std::string> straceCalls(const std::string& log);
