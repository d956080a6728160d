/*
 * What the flash writers share: progress lines, the partition's geometry,
 * the erase pass, the write pass with its read-back check, the go-ahead wait
 * and the restart. Header-only: each receiver program is one file plus this.
 */
#ifndef RECEIVER_FLASHIO_H
#define RECEIVER_FLASHIO_H

#include "mtd.h"
#include "tool.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>

/* A block that has not read back equal after this many writes never will. */
#define MAX_WRITES_PER_BLOCK 8

#define GETINFO_ERROR "\n*** MTD GETINFO ERROR!\n"
#define OUT_OF_MEMORY "\n*** OUT OF MEMORY!\n"

/* head, percent as "%3d", tail, in one write. */
static inline void progress(const char* head, uint32_t percent, const char* tail)
{
    struct line l = {0, ""};
    say(line_add(line_dec(line_add(&l, head), percent, 3), tail)->text);
}

/* done of base in percent, as the desktop program counts it. */
static inline uint32_t percent_of(uint32_t done, uint32_t base)
{
    return (uint32_t)((int64_t)done * 100 / base);
}

/* The geometry of the partition open in the table at which; an erase size of 0 would never get anywhere. */
static inline void get_info(int which, const char* device, struct mtd_info_user* info)
{
    if (ioctl(fds[which], MEMGETINFO, info) != 0)
        die_errno(GETINFO_ERROR, "MEMGETINFO on", device, NO_OFFSET);
    if (info->erasesize == 0 || info->size == 0)
        die(GETINFO_ERROR, "MEMGETINFO on", device, NO_OFFSET, "no size or erase size");
}

/* Ends the tool unless an image of size bytes fits the partition, before anything is erased. */
static inline void check_fits(const char* image, off_t size, const struct mtd_info_user* info, const char* marker)
{
    if ((uint64_t)size <= info->size)
        return;
    struct line why = {0, ""};
    line_dec(&why, size > (off_t)UINT32_MAX ? UINT32_MAX : (uint32_t)size, 0);
    line_dec(line_add(&why, " bytes, more than the partition's "), info->size, 0);
    die(marker, "sizing", image, NO_OFFSET, why.text);
}

/* Room for blocks erase blocks, or the end of the tool. */
static inline unsigned char* map_blocks(const char* device, const struct mtd_info_user* info, int blocks)
{
    void* p = mmap(NULL, (size_t)blocks * info->erasesize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        die_errno(OUT_OF_MEMORY, "mapping buffers for", device, NO_OFFSET);
    return p;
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
        while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
        }
}

static inline void restart_box(void)
{
    say("\n--- REBOOT ---\n\n");
    /* Normally the box restarts during the first one. */
    run_shell("/tmp/fpkick");
    run_shell("/var/tmp/fpkick");
}

/*
 * Erases every block of the device open at which, printing head + percent +
 * " %\n" before each. A block that does not erase is reported and the pass
 * goes on: the read-back check of the write decides whether it matters.
 */
static inline void erase_all(int which, const char* device, const struct mtd_info_user* info, const char* head,
                             const char* failure)
{
    struct erase_info_user erase;
    erase.length = info->erasesize;
    for (erase.start = 0; erase.start < info->size; erase.start += info->erasesize) {
        progress(head, percent_of(erase.start, info->size), " %\n");
        int rc;
        while ((rc = ioctl(fds[which], MEMERASE, &erase)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            note_failure("erasing", device, erase.start, strerror(errno));
            complain(failure);
        }
    }
}

/* What write_verified copies where, and what it prints. */
struct flash_copy
{
    const char *image, *device; /* the paths of FD_FILE and of FD_FLASH and FD_VERIFY, for the log */
    unsigned char *data, *verify;
    uint32_t block_size;
    uint32_t base;                                    /* bytes that make 100 % */
    const char *head, *ok_tail, *bad_head, *bad_tail; /* a block read back equal; one that did not */
    const char* failure;                              /* the marker when it can't go on */
};

/*
 * Copies FD_FILE into the flash through FD_FLASH block by block from the
 * start, reading each block back through FD_VERIFY; a block that differs is
 * written again, without erasing, up to MAX_WRITES_PER_BLOCK times. An error
 * reading the image, writing or reading back the flash ends the tool: going
 * on would restart the box with a partly written partition.
 */
static inline void write_verified(const struct flash_copy* c)
{
    uint32_t at = 0;
    if (lseek(fds[FD_FLASH], 0, SEEK_SET) != 0 || lseek(fds[FD_VERIFY], 0, SEEK_SET) != 0)
        die_errno(c->failure, "seeking", c->device, 0);
    for (;;) {
        ssize_t n = read_full(fds[FD_FILE], c->data, c->block_size);
        if (n < 0)
            die_errno(c->failure, "reading", c->image, at);
        if (n == 0)
            return;
        uint32_t percent = percent_of(at + (uint32_t)n, c->base);
        for (int writes = 1;; writes++) {
            if (write_full(fds[FD_FLASH], c->data, (size_t)n) < 0)
                die_errno(c->failure, "writing", c->device, at);
            ssize_t back = read_full(fds[FD_VERIFY], c->verify, (size_t)n);
            if (back < 0)
                die_errno(c->failure, "reading back", c->device, at);
            if (back == n && memcmp(c->data, c->verify, (size_t)n) == 0) {
                progress(c->head, percent, c->ok_tail);
                break;
            }
            progress(c->bad_head, percent, c->bad_tail);
            if (writes >= MAX_WRITES_PER_BLOCK)
                die(c->failure, "verifying", c->device, at, "the block never read back as written");
            if (lseek(fds[FD_FLASH], at, SEEK_SET) < 0 || lseek(fds[FD_VERIFY], at, SEEK_SET) < 0)
                die_errno(c->failure, "seeking", c->device, at);
        }
        at += (uint32_t)n;
    }
}

/* ---- The go-ahead -------------------------------------------------------- */

#define DEFAULT_GO_AHEAD_SECONDS 600

/* The one optional argument, [SECONDS] of the go-ahead wait. */
static inline uint32_t seconds_argument(int argc, char** argv)
{
    uint32_t seconds = DEFAULT_GO_AHEAD_SECONDS;
    if (argc > 2)
        usage("too many arguments from ", argv[2], " [SECONDS]");
    if (argc == 2 && parse_number(argv[1], UINT32_MAX, &seconds) != 0)
        usage("SECONDS must be a whole number from 0 to 4294967295, not ", argv[1], " [SECONDS]");
    return seconds;
}

/* Waits until path exists, looking every 0.1 s; 0 when it came, -1 after seconds. */
static inline int wait_for_file(const char* path, uint32_t seconds)
{
    for (uint64_t tenths = 0; tenths <= (uint64_t)seconds * 10; tenths++) {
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

/* Ends the tool when the go-ahead did not come in time. */
static inline void wait_for_go_ahead(uint32_t seconds, const char* marker)
{
    if (wait_for_file("/tmp/goc", seconds) != 0) {
        struct line why = {0, ""};
        line_add(line_dec(line_add(&why, "not there after "), seconds, 0), " s");
        die(marker, "waiting for", "/tmp/goc", NO_OFFSET, why.text);
    }
}

#endif
