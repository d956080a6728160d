/*
 * What the flash writers share: progress lines written at once, the erase
 * pass, the write pass with its read-back check, the go-ahead wait and the
 * restart. Header-only: each receiver program is one file plus this.
 */
#ifndef RECEIVER_FLASHIO_H
#define RECEIVER_FLASHIO_H

#include "mtd.h"

#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* A block that has not read back equal after this many writes never will. */
#define MAX_WRITES_PER_BLOCK 8

/* Writes text to stdout at once, as print-then-flush would. */
static inline void say(const char* text)
{
    size_t len = strlen(text);
    while (len > 0) {
        ssize_t n = write(STDOUT_FILENO, text, len);
        if (n <= 0)
            return; /* nobody reads any more: the flash work goes on */
        text += n;
        len -= (size_t)n;
    }
}

/* Error lines go to stderr, which is unbuffered anyway. */
static inline void complain(const char* text)
{
    ssize_t n = write(STDERR_FILENO, text, strlen(text));
    (void)n;
}

/* head, percent as "%3d", tail; hand-made so that no printf machinery makes the program big. */
static inline void progress(const char* head, int percent, const char* tail)
{
    char line[80], number[5] = "  0";
    int negative = percent < 0, p = negative ? -percent : percent, i = 2;
    for (; i >= 0 && p > 0; i--, p /= 10)
        number[i] = (char)('0' + p % 10);
    if (negative && i >= 0)
        number[i] = '-';
    strcpy(line, head);
    strcat(line, number);
    strcat(line, tail);
    say(line);
}

/* Reads up to n bytes, repeating short reads; the count read, or -1. */
static inline ssize_t read_full(int fd, unsigned char* buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = read(fd, buf + done, n - done);
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        done += (size_t)r;
    }
    return (ssize_t)done;
}

/* Runs command by the shell and waits for it, as system() does without its size. */
static inline void run_shell(const char* command)
{
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command, (char*)NULL);
        _exit(127);
    }
    if (pid > 0)
        waitpid(pid, NULL, 0);
}

static inline void restart_box(void)
{
    say("\n--- REBOOT ---\n\n");
    /* Normally the box restarts during the first one. */
    run_shell("/tmp/fpkick");
    run_shell("/var/tmp/fpkick");
}

/* Erases every block of the device, printing head + percent + " %\n" before each. */
static inline void erase_all(int fd, const struct mtd_info_user* info, const char* head, const char* failure)
{
    struct erase_info_user erase;
    erase.length = info->erasesize;
    for (erase.start = 0; erase.start < info->size; erase.start += info->erasesize) {
        progress(head, (int)(erase.start * 100u / info->size), " %\n");
        if (ioctl(fd, MEMERASE, &erase) != 0)
            complain(failure);
    }
}

/*
 * Copies src into the flash through fd_write block by block, reading each
 * block back through fd_ver; a block that differs is written again, without
 * erasing, up to MAX_WRITES_PER_BLOCK times. Percent is (base - remaining) *
 * 100 / base. Returns 0, or -1 when a block never read back equal.
 */
static inline int write_verified(int src, int fd_write, int fd_ver, unsigned char* data, unsigned char* verify,
                                 uint32_t block_size, int32_t base, const char* head, const char* ok_tail,
                                 const char* bad_head, const char* bad_tail)
{
    int32_t remaining = base;
    int writes = 0;
    for (;;) {
        off_t block = lseek(fd_write, 0, SEEK_CUR);
        ssize_t n = read_full(src, data, block_size);
        if (n <= 0)
            return 0;
        ssize_t written = write(fd_write, data, (size_t)n);
        if (written > 0)
            remaining -= (int32_t)written;
        int percent = (int)((int64_t)(base - remaining) * 100 / base);
        /* A write that failed or fell short counts as a block that did not read back. */
        if (written == n && read_full(fd_ver, verify, (size_t)n) == n && memcmp(data, verify, (size_t)n) == 0) {
            progress(head, percent, ok_tail);
            writes = 0;
            continue;
        }
        progress(bad_head, percent, bad_tail);
        lseek(src, -n, SEEK_CUR);
        lseek(fd_write, block, SEEK_SET);
        lseek(fd_ver, block, SEEK_SET);
        if (written > 0)
            remaining += (int32_t)written;
        if (++writes >= MAX_WRITES_PER_BLOCK)
            return -1;
    }
}

/* Waits until path exists, looking every 0.1 s; 0 when it came, -1 after seconds. */
static inline int wait_for_file(const char* path, unsigned seconds)
{
    for (unsigned tenths = 0; tenths <= seconds * 10; tenths++) {
        int fd = open(path, O_RDONLY);
        if (fd >= 0) {
            close(fd);
            return 0;
        }
        struct timespec pause = {0, 100000000};
        nanosleep(&pause, NULL);
    }
    return -1;
}

#endif
