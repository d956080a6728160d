/*
 * What every flash tool shares: output written at once, a bounded line
 * builder, reads and writes that finish or say why, strict numbers, and the
 * table of the descriptors a tool holds with its one way out on failure.
 * Header-only: each receiver program is one file plus these. Define
 * PROGRAM_NAME before including it.
 *
 * A failure prints two things on stderr, which reaches the desktop program
 * through the same telnet session as stdout: first one line for the log in
 * mtd-utils' manner, "PROGRAM: DOING PATH at 0xOFFSET: WHY", free of "***";
 * then the "***" marker line, the one the desktop program reads.
 */
#ifndef RECEIVER_TOOL_H
#define RECEIVER_TOOL_H

#ifndef PROGRAM_NAME
#error "define PROGRAM_NAME before including tool.h"
#endif

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* ---- Output ------------------------------------------------------------- */

/* Writes all of text, as print-then-flush would; no printf machinery makes the program big. */
static inline void put(int fd, const char* text)
{
    size_t len = strlen(text);
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; /* nobody reads any more: the flash work goes on */
        text += n;
        len -= (size_t)n;
    }
}

static inline void say(const char* text)
{
    put(STDOUT_FILENO, text);
}
static inline void complain(const char* text)
{
    put(STDERR_FILENO, text);
}

/* ---- Lines -------------------------------------------------------------- */

/* A line built in place. What does not fit is cut, and line_end() always has room for the line feed. */
struct line
{
    size_t len;
    char text[160];
};

static inline struct line* line_add(struct line* l, const char* s)
{
    while (*s && l->len < sizeof l->text - 2)
        l->text[l->len++] = *s++;
    l->text[l->len] = '\0';
    return l;
}

static inline struct line* line_end(struct line* l)
{
    l->text[l->len++] = '\n';
    l->text[l->len] = '\0';
    return l;
}

/* value in decimal, right-aligned in width characters at least, as printf's "%*u" does; 32 bits keep
 * the 64-bit division routines out of the program. */
static inline struct line* line_dec(struct line* l, uint32_t value, int width)
{
    char digits[11];
    int i = (int)sizeof digits - 1;
    digits[i] = '\0';
    do {
        digits[--i] = (char)('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int pad = width - ((int)sizeof digits - 1 - i); pad > 0; pad--)
        line_add(l, " ");
    return line_add(l, digits + i);
}

/* value as 0x and eight hex digits, as flash offsets are written. */
static inline struct line* line_hex(struct line* l, uint32_t value)
{
    char digits[11] = "0x";
    for (int i = 0; i < 8; i++)
        digits[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 15];
    digits[10] = '\0';
    return line_add(l, digits);
}

/* ---- Reads and writes ----------------------------------------------------- */

/*
 * Reads n bytes, repeating short and interrupted reads. The count read, below
 * n only at the end of the file; -1 with errno on an error, whatever came
 * before it.
 */
static inline ssize_t read_full(int fd, void* buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = read(fd, (unsigned char*)buf + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        done += (size_t)r;
    }
    return (ssize_t)done;
}

/* Writes all n bytes, repeating short and interrupted writes: n, or -1 with errno. */
static inline ssize_t write_full(int fd, const void* buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, (const unsigned char*)buf + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC; /* a device that takes nothing more is full */
            return -1;
        }
        done += (size_t)w;
    }
    return (ssize_t)done;
}

/* ---- Numbers and arguments ---------------------------------------------- */

/* A whole decimal number up to max and nothing else: no sign, space, suffix or overflow. 0, or -1. */
static inline int parse_number(const char* text, uint32_t max, uint32_t* out)
{
    uint32_t v = 0;
    if (!*text)
        return -1;
    for (; *text; text++) {
        if (*text < '0' || *text > '9')
            return -1;
        uint32_t digit = (uint32_t)(*text - '0');
        if (v > (max - digit) / 10)
            return -1;
        v = v * 10 + digit;
    }
    *out = v;
    return 0;
}

/* Bad arguments: what is wrong, then how to call the program. Nothing has been touched yet. */
static inline __attribute__((noreturn)) void usage(const char* problem, const char* arg, const char* synopsis)
{
    struct line l = {0, ""};
    line_add(line_add(line_add(&l, PROGRAM_NAME ": "), problem), arg);
    complain(line_end(&l)->text);
    l.len = 0;
    line_add(line_add(&l, "usage: " PROGRAM_NAME), synopsis);
    complain(line_end(&l)->text);
    exit(2);
}

/* ---- Descriptors and the way out ---------------------------------------- */

/* Every descriptor a tool holds, by what it is for: the image file, the flash device written or read, the
 * second descriptor that reads a write back, the device erased. */
enum { FD_FILE, FD_FLASH, FD_VERIFY, FD_ERASE, FD_COUNT };
static int fds[FD_COUNT] = {-1, -1, -1, -1};

/* close()'s result: a file written through the descriptor reports a late write error here. */
static inline int close_fd(int which)
{
    int rc = 0;
    if (fds[which] >= 0)
        rc = close(fds[which]);
    fds[which] = -1;
    return rc;
}

static inline void close_all(void)
{
    for (int i = 0; i < FD_COUNT; i++)
        close_fd(i);
}

#define NO_OFFSET (-1)

/* The log line: "PROGRAM: DOING PATH at 0xOFFSET: WHY", path and offset when there are. */
static inline void note_failure(const char* doing, const char* path, int64_t at, const char* why)
{
    struct line l = {0, ""};
    line_add(line_add(&l, PROGRAM_NAME ": "), doing);
    if (path)
        line_add(line_add(&l, " "), path);
    if (at >= 0)
        line_hex(line_add(&l, " at "), (uint32_t)at);
    line_add(line_add(&l, ": "), why);
    complain(line_end(&l)->text);
}

/* Ends the tool after a failure: the log line, then the marker; status 1, and never a restart. */
static inline __attribute__((noreturn)) void die(const char* marker, const char* doing, const char* path, int64_t at,
                                                 const char* why)
{
    note_failure(doing, path, at, why);
    complain(marker);
    close_all();
    exit(1);
}

/* The same for a failed call, with errno's text. */
static inline __attribute__((noreturn)) void die_errno(const char* marker, const char* doing, const char* path,
                                                       int64_t at)
{
    die(marker, doing, path, at, strerror(errno));
}

/* Opens path into the table, or ends the tool with marker. */
static inline int open_or_die(int which, const char* path, int flags, const char* marker)
{
    fds[which] = open(path, flags, 0644);
    if (fds[which] < 0)
        die_errno(marker, "opening", path, NO_OFFSET);
    return fds[which];
}

#endif
