/*
 * Starts commands under the nsrun program and collects what they print, and builds the command
 * lines that run receiver programs directly or under qemu. runIsolated and runWithPrivateTmp put
 * nsrun's options and a "--" in front of the command. runNsrun spawns the result with standard
 * input from /dev/null, drains stdout and stderr through pipes until both close, then reaps the
 * child. shellQuote and shellLine turn words into sh text, and straceCalls pulls call names out of
 * a qemu -strace log.
 */
#include "support/IsolatedRun.h"

#include "support/TestPaths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Owns both ends of a pipe; the destructor closes whichever ends are still open, so a throw later
// in runNsrun leaks no descriptor.
struct Pipe
{
    int fd[2] = {-1, -1};
    Pipe()
    {
        // Close-on-exec keeps the pipe out of the spawned program, except where a dup2 file action
        // copies an end onto 1 or 2, because dup2 clears the flag on the copy.
        if (pipe2(fd, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("can't create pipe: ") + strerror(errno));
    }
    ~Pipe()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    // Setting the end to -1 stops the destructor from closing it a second time.
    void closeEnd(int i)
    {
        close(fd[i]);
        fd[i] = -1;
    }
};

} // namespace

namespace {

RunResult runNsrun(std::vector<std::string> full, const std::vector<std::string>& command);

} // namespace

RunResult runIsolated(const std::vector<std::string>& command, int timeoutSeconds)
{
    // The command comes after "--", so nsrun never reads the command's own options as its own.
    return runNsrun({NSRUN_PATH, "--timeout", std::to_string(timeoutSeconds), "--"}, command);
}

RunResult runWithPrivateTmp(const std::vector<std::string>& command, int timeoutSeconds)
{
    return runNsrun({NSRUN_PATH, "--timeout", std::to_string(timeoutSeconds), "--private-tmp", "--keep", BUILD_DIR,
                     "--keep", SOURCE_DIR, "--"},
                    command);
}

namespace {

RunResult runNsrun(std::vector<std::string> full, const std::vector<std::string>& command)
{
    // full is taken by value, so appending the command changes only this copy, which lives until
    // the spawn is done.
    full.insert(full.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& a : full)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    Pipe out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A command that reads standard input gets end of file at once instead of waiting on the
    // test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    pid_t pid;
    // posix_spawn returns an error number instead of setting errno, which is why rc goes to
    // strerror.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error(std::string("can't start nsrun: ") + strerror(rc));
    // The parent's write ends must close, or read would never see end of file after the child
    // exits.
    out.closeEnd(1);
    err.closeEnd(1);

    RunResult result;
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // Both pipes are drained together until each reaches end of file, so a child filling one pipe
    // can't block while the other is being read.
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            // poll skips negative descriptors, and a hang-up alone still leads to a read that
            // returns 0 and retires that stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                open--;
            }
        }
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGTERM (15) gives 128 + 15 = 143, as a shell reports it.
    result.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return result;
}

} // namespace

std::string receiverPath(Build build, const std::string& program)
{
    return std::string(build == Build::Ppc ? RECEIVER_PPC_DIR : RECEIVER_HOST_DIR) + "/" + program;
}

std::vector<std::string> receiverCommand(const ReceiverCall& call)
{
    std::vector<std::string> command;
    const std::string path = receiverPath(call.build, call.program);
    // qemu's own options, -strace and -0 for argv[0], must come before the program path.
    if (call.build == Build::Ppc) {
        command = {QEMU_PPC_PATH, "-cpu", "405"};
        if (call.strace)
            command.push_back("-strace");
        if (!call.argv0.empty())
            command.insert(command.end(), {"-0", call.argv0});
        command.push_back(path);
    } else if (!call.argv0.empty()) {
        // exec -a gives the host build another name, as a symbolic link would.
        command = {"/bin/bash", "-c", "exec -a " + shellQuote(call.argv0) + " " + shellQuote(path) + " \"$@\"",
                   call.argv0};
    } else {
        command.push_back(path);
    }
    command.insert(command.end(), call.args.begin(), call.args.end());
    return command;
}

std::string shellQuote(const std::string& text)
{
    // Each single quote becomes '\'', so it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string shellLine(const std::vector<std::string>& command)
{
    std::string line;
    // An empty word still becomes '', so it stays a word in the line.
    for (const auto& word : command)
        line += (line.empty() ? "" : " ") + shellQuote(word);
    return line;
}

std::vector<std::string> straceCalls(const std::string& log)
{
    // qemu writes "PID name(args) = result"; a call's line may be split by the program's own output.
    static const std::regex call(R"((?:^|\n)\d+ ([a-z_0-9]+)\()");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), call); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    return names;
}
