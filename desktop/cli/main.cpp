/*
 * Entry point of the command-line program. It builds a Cli on standard output and error, tells it
 * whether prompts and progress can use a terminal, gives it line and hidden-password readers, and
 * runs it on the arguments after the program name. Ctrl-C goes through a self-pipe: the signal
 * handler only writes a byte, and a notifier on the event loop reads that byte and asks the
 * current session to abort.
 */
#include "cli/Cli.h"
#include "session/ReceiverSession.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

int interruptPipe[2] = {-1, -1};

// Only write is called here, because this runs inside a signal handler, where Qt calls may not be
// made.
void onInterrupt(int)
{
    const char byte = 1;
    ssize_t n = write(interruptPipe[1], &byte, 1);
    (void)n;
}

QString readLine()
{
    // A line longer than 1023 bytes comes back cut, and the rest is read as the next line.
    char buf[1024];
    if (!std::fgets(buf, sizeof buf, stdin))
        return {};
    QByteArray line(buf);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}

QString askHidden(const QString& prompt)
{
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    termios old{};
    // Off a terminal, tcgetattr fails, so echo is left alone and no newline is added.
    const bool tty = tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    const QString answer = readLine();
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::fputs("\n", stderr);
    }
    return answer;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout), err(stderr);
    Cli cli(out, err);
    cli.interactive = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
    cli.showProgress = isatty(STDERR_FILENO);
    cli.askPassword = askHidden;
    cli.readStdinLine = readLine;

    // Ctrl-C ends the running wait or transfer, and the session closes as usual.
    ReceiverSession* current = nullptr;
    cli.sessionChanged = [&](ReceiverSession* session) { current = session; };
    if (pipe(interruptPipe) == 0) {
        auto* notifier = new QSocketNotifier(interruptPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, [&] {
            char byte;
            ssize_t n = read(interruptPipe[0], &byte, 1);
            (void)n;
            if (current)
                current->requestAbort();
        });
        std::signal(SIGINT, onInterrupt);
    }

    QStringList arguments = app.arguments();
    arguments.removeFirst();
    return cli.run(arguments);
}
