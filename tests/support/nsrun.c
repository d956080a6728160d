/*
 * nsrun [--timeout SECONDS] [--private-tmp [--keep DIR]...] [--] COMMAND [ARG...]
 *
 * Runs COMMAND inside fresh PID, mount and network namespaces, under a tiny
 * init of its own. Receiver programs kill every process they can see and
 * call reboot(); in a PID namespace of their own that ends only the
 * namespace. nsrun refuses to run COMMAND when it can't prove it is inside
 * new namespaces. Exit status: COMMAND's, 128+N when COMMAND (or the
 * namespace's init, for example by reboot()) ended by signal N, 124 on
 * timeout, 125 when it refused or failed to set up. --private-tmp gives the
 * command an empty /tmp of its own (receiver programs use fixed /tmp paths);
 * each --keep DIR under /tmp stays visible at its place.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define PROGRAM_NAME "nsrun"
#define REFUSED 125
#define MAX_KEEP 8

static int private_tmp;
static const char* keep[MAX_KEEP];
static int keep_count;

static void die(const char* what)
{
    fprintf(stderr, PROGRAM_NAME ": %s: %s\n", what, strerror(errno));
    exit(REFUSED);
}

static void refuse(const char* why)
{
    fprintf(stderr, PROGRAM_NAME ": refusing to run: %s\n", why);
    exit(REFUSED);
}

static void ns_id(const char* kind, char* buf, size_t size)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/ns/%s", kind);
    ssize_t n = readlink(path, buf, size - 1);
    if (n < 0)
        die("can't read namespace identity");
    buf[n] = 0;
}

static int status_code(int status)
{
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

static void loopback_up(void)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr;
    if (fd < 0)
        die("can't open a socket");
    memset(&ifr, 0, sizeof ifr);
    strcpy(ifr.ifr_name, "lo");
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) < 0)
        die("can't read lo flags");
    ifr.ifr_flags |= IFF_UP;
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) < 0)
        die("can't bring lo up");
    close(fd);
}

/* mkdir -p inside the new /tmp. */
static void make_path(char* path)
{
    for (char* p = path + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = 0;
        mkdir(path, 0755);
        *p = '/';
    }
    mkdir(path, 0755);
}

/* An empty /tmp; the old one stays reachable under /mnt (in here only) so the kept folders can come back. */
static void make_private_tmp(void)
{
    if (mount("/tmp", "/mnt", NULL, MS_BIND | MS_REC, NULL) < 0)
        die("can't keep the old /tmp");
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") < 0)
        die("can't mount a private /tmp");
    for (int i = 0; i < keep_count; i++) {
        if (strncmp(keep[i], "/tmp/", 5) != 0)
            continue;
        char old[4096], again[4096];
        snprintf(old, sizeof old, "/mnt/%s", keep[i] + 5);
        snprintf(again, sizeof again, "%s", keep[i]);
        make_path(again);
        if (mount(old, keep[i], NULL, MS_BIND | MS_REC, NULL) < 0)
            die("can't keep a folder under /tmp");
    }
}

/* PID 1 of the new namespace: set it up, run the command, pass its status on. */
static int run_init(const char* outer_pid, const char* outer_mnt, const char* outer_net, char** command)
{
    char id[64];

    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getpid() != 1)
        refuse("not process 1 of a new PID namespace");
    ns_id("pid", id, sizeof id);
    if (!strcmp(id, outer_pid))
        refuse("PID namespace unchanged");
    ns_id("mnt", id, sizeof id);
    if (!strcmp(id, outer_mnt))
        refuse("mount namespace unchanged");
    ns_id("net", id, sizeof id);
    if (!strcmp(id, outer_net))
        refuse("network namespace unchanged");

    /* Nothing mounted in here may reach the host. */
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) < 0)
        refuse("can't make the mounts private");
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, NULL) < 0)
        die("can't mount /proc");
    loopback_up();
    if (private_tmp)
        make_private_tmp();

    pid_t child = fork();
    if (child < 0)
        die("can't fork");
    if (child == 0) {
        execvp(command[0], command);
        fprintf(stderr, PROGRAM_NAME ": can't run %s: %s\n", command[0], strerror(errno));
        _exit(127);
    }
    for (;;) {
        int status;
        pid_t pid = wait(&status);
        if (pid == child)
            return status_code(status); /* leaving ends every process left in here */
        if (pid < 0 && errno != EINTR)
            die("can't wait for the command");
    }
}

static pid_t init_pid;

static void on_timeout(int sig)
{
    (void)sig;
    kill(init_pid, SIGKILL);
    _exit(124);
}

int main(int argc, char** argv)
{
    unsigned timeout = 0;
    int i = 1;
    char outer_pid[64], outer_mnt[64], outer_net[64];

    for (; i < argc && argv[i][0] == '-'; i++) {
        if (!strcmp(argv[i], "--")) {
            i++;
            break;
        }
        if (!strcmp(argv[i], "--timeout") && i + 1 < argc)
            timeout = (unsigned)atoi(argv[++i]);
        else if (!strcmp(argv[i], "--private-tmp"))
            private_tmp = 1;
        else if (!strcmp(argv[i], "--keep") && i + 1 < argc && keep_count < MAX_KEEP)
            keep[keep_count++] = argv[++i];
        else
            break;
    }
    if (i >= argc) {
        fprintf(stderr, "usage: " PROGRAM_NAME " [--timeout SECONDS] [--private-tmp [--keep DIR]...] [--] COMMAND [ARG...]\n");
        return 2;
    }

    ns_id("pid", outer_pid, sizeof outer_pid);
    ns_id("mnt", outer_mnt, sizeof outer_mnt);
    ns_id("net", outer_net, sizeof outer_net);
    if (unshare(CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET) < 0)
        die("can't create namespaces (needs root)");

    fflush(NULL);
    init_pid = fork();
    if (init_pid < 0)
        die("can't fork");
    if (init_pid == 0)
        _exit(run_init(outer_pid, outer_mnt, outer_net, argv + i));

    if (timeout) {
        signal(SIGALRM, on_timeout);
        alarm(timeout);
    }
    int status;
    while (waitpid(init_pid, &status, 0) < 0)
        if (errno != EINTR)
            die("can't wait for the namespace");
    return status_code(status);
}
