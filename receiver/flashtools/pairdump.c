/*
 * pairdump [SECONDS]: copies the receiver's data partition (/dev/mtd/1) into
 * /tmp/jimg, waits for the go-ahead file /tmp/goc (the desktop program has
 * fetched and removed /tmp/jimg by then; at most SECONDS, default 600), then
 * copies the root partition (/dev/mtd/0) into /tmp/cimg. Progress lines on
 * stdout are read by the desktop program; their bytes must not change.
 */
#define _DEFAULT_SOURCE /* nice() */
#include "flashio.h"

#include <stdlib.h>
#include <sys/mman.h>

#define DATA_BASE 1835008 /* percent bases: the partitions' usual sizes */
#define ROOT_BASE 6291456

static int fd_file = -1, fd_mtd = -1;

static void fail(const char* line)
{
    if (line)
        complain(line);
    if (fd_file >= 0)
        close(fd_file);
    if (fd_mtd >= 0)
        close(fd_mtd);
    exit(1);
}

/* Copies the partition at device into path, printing head + percent + " %\n" per block. */
static void dump(const char* device, const char* path, int32_t base, const char* head, const char* end,
                 const char* file_error, const char* device_error)
{
    struct mtd_info_user info;

    /* Truncated: a longer stale copy would leave its tail in the backup. */
    fd_file = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd_file < 0)
        fail(file_error);
    int ignored = nice(-10);
    (void)ignored;
    fd_mtd = open(device, O_RDWR);
    if (fd_mtd < 0)
        fail(device_error);
    if (ioctl(fd_mtd, MEMGETINFO, &info) != 0)
        fail(NULL);
    unsigned char* buf = mmap(NULL, info.erasesize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (buf == MAP_FAILED)
        fail("\n*** OUT OF MEMORY!\n");

    int32_t remaining = base;
    ssize_t n;
    while ((n = read_full(fd_mtd, buf, info.erasesize)) > 0) {
        ssize_t written = write(fd_file, buf, (size_t)n);
        if (written != n)
            fail("\n*** DUMP WRITE ERROR! /tmp IS FULL?\n");
        remaining -= (int32_t)written;
        progress(head, (int)((int64_t)(base - remaining) * 100 / base), " %\n");
    }
    if (n < 0)
        fail("\n*** FLASH READ ERROR!\n");
    munmap(buf, info.erasesize);
    close(fd_mtd);
    fd_mtd = -1;
    if (close(fd_file) != 0) {
        fd_file = -1;
        fail("\n*** DUMP WRITE ERROR! /tmp IS FULL?\n");
    }
    fd_file = -1;
    say(end);
}

int main(int argc, char** argv)
{
    unsigned go_ahead_seconds = argc > 1 ? (unsigned)atoi(argv[1]) : 600;

    /* ---- Data partition ---------------------------------------------------- */
    dump("/dev/mtd/1", "/tmp/jimg", DATA_BASE, "--- Bkj ", "--- Bkj END\n", "\n*** JIMG OPEN ERROR!\n",
         "\n*** JFFS READ OPEN ERROR!\n");

    /* ---- Go-ahead: /tmp holds one partition image at a time ---------------- */
    if (wait_for_file("/tmp/goc", go_ahead_seconds) != 0)
        fail("\n*** NO GO-AHEAD (/tmp/goc) IN TIME!\n");

    /* ---- Root partition ---------------------------------------------------- */
    dump("/dev/mtd/0", "/tmp/cimg", ROOT_BASE, "--- Bkc ", "--- Bkc END\n", "\n*** CIMG OPEN ERROR!\n",
         "\n*** CRAMFS READ OPEN ERROR!\n");
    return 0;
}
