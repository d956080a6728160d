/*
 * pairflash [SECONDS]: writes /tmp/jimg into the receiver's data partition
 * (/dev/mtd/1), waits for the go-ahead file /tmp/goc (the desktop program has
 * replaced /tmp/jimg by /tmp/cimg by then; at most SECONDS, default 600),
 * writes /tmp/cimg into the root partition (/dev/mtd/0) with a read-back
 * check of every block, and restarts the receiver. Progress lines on stdout
 * are read by the desktop program; their bytes must not change.
 */
#define _DEFAULT_SOURCE /* nice() */
#include "flashio.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>

#define DATA_BASE 1835008 /* percent bases: the partitions' usual sizes */
#define ROOT_BASE 6291456

static int fd_img = -1, fd_write = -1, fd_ver = -1;

static void close_all(void)
{
    int* fds[] = {&fd_img, &fd_write, &fd_ver};
    for (unsigned i = 0; i < sizeof fds / sizeof fds[0]; i++) {
        if (*fds[i] >= 0)
            close(*fds[i]);
        *fds[i] = -1;
    }
}

static void fail(const char* line)
{
    if (line)
        complain(line);
    close_all();
    exit(1);
}

/* Opens image and device; refuses an image the partition can't hold, before anything is erased. */
static void open_pair(const char* image, const char* device, struct mtd_info_user* info, const char* image_error,
                      const char* device_error)
{
    fd_img = open(image, O_RDONLY);
    if (fd_img < 0)
        fail(image_error);
    int ignored = nice(-10);
    (void)ignored;
    fd_write = open(device, O_RDWR);
    if (fd_write < 0)
        fail(device_error);
    if (ioctl(fd_write, MEMGETINFO, info) != 0)
        fail(NULL);
    off_t size = lseek(fd_img, 0, SEEK_END);
    lseek(fd_img, 0, SEEK_SET);
    if (size < 0 || (uint64_t)size > info->size)
        fail("\n*** IMAGE TOO BIG FOR THE PARTITION!\n");
}

int main(int argc, char** argv)
{
    unsigned go_ahead_seconds = argc > 1 ? (unsigned)atoi(argv[1]) : 600;
    struct mtd_info_user info;

    /* ---- Data partition ---------------------------------------------------- */
    open_pair("/tmp/jimg", "/dev/mtd/1", &info, "\n*** JIMG OPEN ERROR!\n", "\n*** JFFS WRITE OPEN ERROR!\n");
    unsigned char* data = mmap(NULL, 2 * (size_t)info.erasesize, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        fail("\n*** OUT OF MEMORY!\n");
    /* From here on a dropped telnet session must not stop the writer halfway. */
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    erase_all(fd_write, &info, "--- RejX ", "\n*** JFFS ERASE FAILURE!\n");
    say("--- RejX END\n");
    lseek(fd_write, 0, SEEK_SET);
    int32_t remaining = DATA_BASE;
    ssize_t n;
    while ((n = read_full(fd_img, data, info.erasesize)) > 0) {
        ssize_t written = write(fd_write, data, (size_t)n);
        if (written > 0)
            remaining -= (int32_t)written;
        progress("--- RejW ", (int)((int64_t)(DATA_BASE - remaining) * 100 / DATA_BASE), " %\n");
    }
    say("--- RejW END\n");
    close_all();
    munmap(data, 2 * (size_t)info.erasesize);

    /* ---- Go-ahead: /tmp holds one partition image at a time ---------------- */
    if (wait_for_file("/tmp/goc", go_ahead_seconds) != 0)
        fail("\n*** NO GO-AHEAD (/tmp/goc) IN TIME! THE ROOT PARTITION WAS NOT TOUCHED.\n");

    /* ---- Root partition ---------------------------------------------------- */
    open_pair("/tmp/cimg", "/dev/mtd/0", &info, "\n*** CIMG OPEN ERROR!\n", "\n*** CRAMFS WRITE OPEN ERROR!\n");
    fd_ver = open("/dev/mtd/0", O_RDWR);
    if (fd_ver < 0)
        fail("\n*** fd_ver OPEN ERROR!\n");
    data = mmap(NULL, 2 * (size_t)info.erasesize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        fail("\n*** OUT OF MEMORY!\n");
    erase_all(fd_write, &info, "--- RecX ", "\n*** CRAMFS ERASE FAILURE!\n");
    say("--- RecX END\n");
    lseek(fd_write, 0, SEEK_SET);
    if (write_verified(fd_img, fd_write, fd_ver, data, data + info.erasesize, info.erasesize, ROOT_BASE, "--- RecW ",
                       " % - OK\n", "*** RecW ", " % - VERIFY ERROR!\n") != 0)
        fail("\n*** CRAMFS BLOCK WRITE FAILED! RESTORE THE BACKUP AGAIN BEFORE RESTARTING.\n");
    close_all();

    /* ---- Restart ---------------------------------------------------------- */
    say("--- RecW END - FINISHED OK!\n");
    say("--- RecW END - FINISHED OK!\n");
    restart_box();
    return 0;
}
