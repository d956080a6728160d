/*
 * pairdump [SECONDS]: copies the receiver's data partition (/dev/mtd/1) into
 * /tmp/jimg, waits for the go-ahead file /tmp/goc (the desktop program has
 * fetched and removed /tmp/jimg by then; at most SECONDS, default 600), then
 * copies the root partition (/dev/mtd/0) into /tmp/cimg. Progress lines on
 * stdout are read by the desktop program; their bytes must not change. Any
 * failure ends it with status 1 and a "***" line on stderr.
 */
#define _DEFAULT_SOURCE /* nice() */
#define PROGRAM_NAME "pairdump"
#include "flashio.h"

#define DATA_BASE 1835008 /* percent bases: the partitions' usual sizes */
#define ROOT_BASE 6291456

#define DUMP_WRITE_ERROR "\n*** DUMP WRITE ERROR! /tmp IS FULL?\n"

/* Copies the partition at device into path, printing head + percent + " %\n" per block. */
static void dump(const char* device, const char* path, uint32_t base, const char* head, const char* end,
                 const char* file_error, const char* device_error)
{
    struct mtd_info_user info;

    /* Truncated: a longer stale copy would leave its tail in the backup. */
    open_or_die(FD_FILE, path, O_WRONLY | O_CREAT | O_TRUNC, file_error);
    int ignored = nice(-10);
    (void)ignored;
    open_or_die(FD_FLASH, device, O_RDWR, device_error);
    get_info(FD_FLASH, device, &info);
    unsigned char* buf = map_blocks(device, &info, 1);

    uint32_t at = 0;
    ssize_t n;
    while ((n = read_full(fds[FD_FLASH], buf, info.erasesize)) > 0) {
        if (write_full(fds[FD_FILE], buf, (size_t)n) < 0)
            die_errno(DUMP_WRITE_ERROR, "writing", path, at);
        at += (uint32_t)n;
        progress(head, percent_of(at, base), " %\n");
    }
    if (n < 0)
        die_errno("\n*** FLASH READ ERROR!\n", "reading", device, at);
    munmap(buf, info.erasesize);
    close_fd(FD_FLASH);
    if (close_fd(FD_FILE) != 0)
        die_errno(DUMP_WRITE_ERROR, "closing", path, NO_OFFSET);
    say(end);
}

int main(int argc, char** argv)
{
    uint32_t go_ahead_seconds = seconds_argument(argc, argv);

    /* ---- Data partition ---------------------------------------------------- */
    dump("/dev/mtd/1", "/tmp/jimg", DATA_BASE, "--- Bkj ", "--- Bkj END\n", "\n*** JIMG OPEN ERROR!\n",
         "\n*** JFFS READ OPEN ERROR!\n");

    /* ---- Go-ahead: /tmp holds one partition image at a time ---------------- */
    wait_for_go_ahead(go_ahead_seconds, "\n*** NO GO-AHEAD (/tmp/goc) IN TIME!\n");

    /* ---- Root partition ---------------------------------------------------- */
    dump("/dev/mtd/0", "/tmp/cimg", ROOT_BASE, "--- Bkc ", "--- Bkc END\n", "\n*** CIMG OPEN ERROR!\n",
         "\n*** CRAMFS READ OPEN ERROR!\n");
    return 0;
}
