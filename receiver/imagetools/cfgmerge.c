/*
 * cfgmerge: runs once, at the first start of an image installed with the
 * settings carried over. It builds the image's enigma configuration from the
 * new image's own one, less the entries the key list /bin/SC_data selects,
 * followed by the old system's entries it selects (/bin/SC_old); then it
 * restores the old channel and satellite files and removes every carry-over
 * file in /bin, itself included. No arguments, no output.
 *
 * A key selects every line that begins with it, byte for byte; a key ending
 * in "/" selects a subtree, an empty key every line. Only a line feed ends a
 * line: tabs and the like are part of a value, and lines have no length limit.
 *
 * Status 0 after a run. Status 255 when the merged configuration can't be
 * made or stored: nothing is changed then and the carry-over files stay, so
 * the next start tries again. Status 1 when the stored configuration could
 * not be put in place after the old files had been restored.
 */
#define _DEFAULT_SOURCE /* syscall() */
#define PROGRAM_NAME "cfgmerge"
#include "tool.h"

#include <stdio.h> /* rename() */
#include <sys/syscall.h>
#include <sys/wait.h>

#define KEYS "/bin/SC_data"
#define OLD "/bin/SC_old"
#define NEW "/bin/SC_new"
#define OUT "/bin/SC_out"
#define CONFIG "/var/tuxbox/config/enigma/config"
/* Beside the configuration, so that rename() replaces it whole; a dot name,
 * so that the restore's "*" never copies over it. */
#define CONFIG_NEXT "/var/tuxbox/config/enigma/.config.next"
#define NOT_DONE 255

struct bytes
{
    char* at;
    size_t len, room;
};

static struct bytes keys, merged;

/* Nothing is changed yet: leave the image as it was. */
static __attribute__((noreturn)) void give_up(void)
{
    unlink(CONFIG_NEXT);
    unlink(OUT);
    exit(NOT_DONE);
}

static void make_room(struct bytes* b, size_t more)
{
    if (b->room - b->len >= more)
        return;
    size_t room = b->room ? b->room : 4096;
    while (room - b->len < more)
        room *= 2;
    char* p = realloc(b->at, room);
    if (!p)
        give_up();
    b->at = p;
    b->room = room;
}

static void append(struct bytes* b, const char* text, size_t len)
{
    make_room(b, len);
    memcpy(b->at + b->len, text, len);
    b->len += len;
}

/* The whole file into b; -1 when it can't be opened or read, which counts as no file at all. */
static int slurp(const char* path, struct bytes* b)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    b->len = 0;
    for (;;) {
        make_room(b, 4096);
        ssize_t n = read(fd, b->at + b->len, b->room - b->len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            b->len = 0;
            return -1;
        }
        if (n == 0)
            break;
        b->len += (size_t)n;
    }
    close(fd);
    return 0;
}

/* The length of the line at text, up to its line feed or the end. */
static size_t line_length(const char* text, size_t left)
{
    const char* end = memchr(text, '\n', left);
    return end ? (size_t)(end - text) : left;
}

/* Whether any key of the list begins the line; one key per line of the list, the last without a line feed. */
static int selected(const char* line, size_t len)
{
    for (size_t at = 0; at < keys.len;) {
        const char* key = keys.at + at;
        size_t key_len = line_length(key, keys.len - at);
        if (key_len <= len && memcmp(line, key, key_len) == 0)
            return 1;
        at += key_len + 1;
    }
    return 0;
}

/* Appends the lines of the file at path that the keys select (or, with want 0, those they don't). */
static void take_lines(const char* path, int want)
{
    struct bytes in = {0, 0, 0};
    if (slurp(path, &in) == 0) {
        for (size_t at = 0; at < in.len;) {
            const char* line = in.at + at;
            size_t len = line_length(line, in.len - at);
            if (selected(line, len) == want) {
                append(&merged, line, len);
                append(&merged, "\n", 1);
            }
            at += len + 1;
        }
    }
    free(in.at);
}

/*
 * One command through the shell; as on the box's own scripts, its result
 * decides nothing. The plain fork call: musl's fork() also asks for gettid,
 * which 2.4 kernels lack, and the child only runs the shell.
 */
static void sh(const char* command)
{
    pid_t pid = (pid_t)syscall(SYS_fork);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command, (char*)0);
        _exit(127);
    }
    if (pid > 0)
        while (waitpid(pid, 0, 0) < 0 && errno == EINTR) {
        }
}

/* The merged configuration into CONFIG_NEXT, on the disk before it replaces anything. 0 when the image has no
 * configuration folder: there is nothing to replace then, as before. */
static int stage_config(void)
{
    int fd = open(CONFIG_NEXT, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 && errno == ENOENT)
        return 0;
    if (fd < 0)
        give_up();
    int failed = write_full(fd, merged.at, merged.len) < 0 || fsync(fd) != 0;
    if (close(fd) != 0 || failed)
        give_up();
    return 1;
}

int main(void)
{
    /* ---- Merged file: without it nothing else is done --------------------- */
    int out = open(OUT, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0)
        return NOT_DONE;

    /* ---- Snapshot of the new image's configuration ------------------------ */
    sh("rm -f /bin/SC_new");
    sh("cp /var/tuxbox/config/enigma/config /bin/SC_new");

    /* ---- Merge: the new image's own entries, then the old ones selected ---- */
    slurp(KEYS, &keys); /* without a list no key selects anything */
    take_lines(NEW, 0);
    take_lines(OLD, 1);
    int failed = write_full(out, merged.at, merged.len) < 0;
    if (close(out) != 0 || failed)
        give_up();
    /* A full disk must leave the old configuration, not a cut one. */
    int staged = stage_config();

    /* ---- Restore the old files, put the configuration in place ------------ */
    sh("cp /bin/SC_/satellites.xml /var/etc/");
    sh("rm -f /bin/SC_/satellites.xml");
    sh("cp /bin/SC_/* /bin/SC_/*.* /var/tuxbox/config/enigma/");
    if (staged && rename(CONFIG_NEXT, CONFIG) != 0) {
        unlink(CONFIG_NEXT);
        return 1; /* the carry-over files stay for the next start */
    }

    /* ---- Remove every carry-over file, this program too ------------------- */
    sh("rm -f /bin/SC_*");
    sh("rm -rf /bin/SC_");
    return 0;
}
