/*
 * pairflash [SECONDS]: writes /tmp/jimg into the receiver's data partition
 * (/dev/mtd/1), waits for the go-ahead file /tmp/goc (the desktop program has
 * replaced /tmp/jimg by /tmp/cimg by then; at most SECONDS, default 600),
 * writes /tmp/cimg into the root partition (/dev/mtd/0) with a read-back
 * check of every block, and restarts the receiver. Progress lines on stdout
 * are read by the desktop program; their bytes must not change. Any failure
 * ends it with status 1, a "***" line on stderr and no restart.
 */
#define _DEFAULT_SOURCE /* nice() */
#define PROGRAM_NAME "pairflash"
#include "flashio.h"

#include <signal.h>

#define DATA_BASE 1835008 /* percent bases: the partitions' usual sizes */
#define ROOT_BASE 6291456

/* Opens image and device; refuses an image the partition can't hold, before anything is erased. */
static void open_pair(const char* image, const char* device, struct mtd_info_user* info, const char* image_error,
                      const char* device_error)
{
    open_or_die(FD_FILE, image, O_RDONLY, image_error);
    int ignored = nice(-10);
    (void)ignored;
    open_or_die(FD_FLASH, device, O_RDWR, device_error);
    get_info(FD_FLASH, device, info);
    off_t size = lseek(fds[FD_FILE], 0, SEEK_END);
    if (size < 0 || lseek(fds[FD_FILE], 0, SEEK_SET) != 0)
        die_errno("\n*** IMAGE TOO BIG FOR THE PARTITION!\n", "seeking", image, NO_OFFSET);
    check_fits(image, size, info, "\n*** IMAGE TOO BIG FOR THE PARTITION!\n");
}

int main(int argc, char** argv)
{
    uint32_t go_ahead_seconds = seconds_argument(argc, argv);
    struct mtd_info_user info;

    /* ---- Data partition ---------------------------------------------------- */
    open_pair("/tmp/jimg", "/dev/mtd/1", &info, "\n*** JIMG OPEN ERROR!\n", "\n*** JFFS WRITE OPEN ERROR!\n");
    unsigned char* data = map_blocks("/dev/mtd/1", &info, 2);
    /* From here on a dropped telnet session must not stop the writer halfway. */
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    erase_all(FD_FLASH, "/dev/mtd/1", &info, "--- RejX ", "\n*** JFFS ERASE FAILURE!\n");
    say("--- RejX END\n");
    /* The data partition is erased: a failure from here on leaves it half written. */
    const char* data_failure = "\n*** JFFS BLOCK WRITE FAILED! RESTORE THE BACKUP AGAIN BEFORE RESTARTING.\n";
    if (lseek(fds[FD_FLASH], 0, SEEK_SET) != 0)
        die_errno(data_failure, "seeking", "/dev/mtd/1", 0);
    uint32_t at = 0;
    ssize_t n;
    while ((n = read_full(fds[FD_FILE], data, info.erasesize)) > 0) {
        if (write_full(fds[FD_FLASH], data, (size_t)n) < 0)
            die_errno(data_failure, "writing", "/dev/mtd/1", at);
        at += (uint32_t)n;
        progress("--- RejW ", percent_of(at, DATA_BASE), " %\n");
    }
    if (n < 0)
        die_errno(data_failure, "reading", "/tmp/jimg", at);
    say("--- RejW END\n");
    close_all();
    munmap(data, 2 * (size_t)info.erasesize);

    /* ---- Go-ahead: /tmp holds one partition image at a time ---------------- */
    wait_for_go_ahead(go_ahead_seconds, "\n*** NO GO-AHEAD (/tmp/goc) IN TIME! THE ROOT PARTITION WAS NOT TOUCHED.\n");

    /* ---- Root partition ---------------------------------------------------- */
    open_pair("/tmp/cimg", "/dev/mtd/0", &info, "\n*** CIMG OPEN ERROR!\n", "\n*** CRAMFS WRITE OPEN ERROR!\n");
    open_or_die(FD_VERIFY, "/dev/mtd/0", O_RDWR, "\n*** fd_ver OPEN ERROR!\n");
    data = map_blocks("/dev/mtd/0", &info, 2);
    erase_all(FD_FLASH, "/dev/mtd/0", &info, "--- RecX ", "\n*** CRAMFS ERASE FAILURE!\n");
    say("--- RecX END\n");
    const struct flash_copy copy = {
        .image = "/tmp/cimg",
        .device = "/dev/mtd/0",
        .data = data,
        .verify = data + info.erasesize,
        .block_size = info.erasesize,
        .base = ROOT_BASE,
        .head = "--- RecW ",
        .ok_tail = " % - OK\n",
        .bad_head = "*** RecW ",
        .bad_tail = " % - VERIFY ERROR!\n",
        .failure = "\n*** CRAMFS BLOCK WRITE FAILED! RESTORE THE BACKUP AGAIN BEFORE RESTARTING.\n",
    };
    write_verified(&copy);
    close_all();

    /* ---- Restart ---------------------------------------------------------- */
    say("--- RecW END - FINISHED OK!\n");
    say("--- RecW END - FINISHED OK!\n");
    restart_box();
    return 0;
}
