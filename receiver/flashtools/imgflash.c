/*
 * imgflash: writes the firmware image /tmp/img into the receiver's flash:
 * erases the whole flash (/dev/mtd/3), writes the image into the root
 * partition (/dev/mtd/0) block by block with a read-back check of each, and
 * restarts the receiver. Progress lines on stdout are read by the desktop
 * program; their bytes must not change.
 */
#define _DEFAULT_SOURCE /* nice() */
#include "flashio.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>

#define ERASE_DEVICE "/dev/mtd/3"
#define WRITE_DEVICE "/dev/mtd/0"
#define IMAGE "/tmp/img"

static int fd_img = -1, fd_erase = -1, fd_write = -1, fd_ver = -1;

static void close_all(void)
{
    int* fds[] = {&fd_img, &fd_erase, &fd_write, &fd_ver};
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

int main(void)
{
    struct mtd_info_user erase_info, write_info;

    /* ---- Check the image and the flash before erasing anything ----------- */
    /* Erasing first and failing then would leave the box without a root file system. */
    fd_img = open(IMAGE, O_RDONLY);
    if (fd_img < 0)
        fail("\n*** IMG OPEN ERROR!\n");
    off_t end = lseek(fd_img, 0, SEEK_END);
    if (end <= 0)
        fail("\n*** IMG SIZE=0!\n");
    lseek(fd_img, 0, SEEK_SET);

    fd_write = open(WRITE_DEVICE, O_RDWR);
    if (fd_write < 0)
        fail("\n*** MTD WRITE OPEN ERROR!\n");
    if (ioctl(fd_write, MEMGETINFO, &write_info) != 0)
        fail(NULL);
    if ((uint64_t)end > write_info.size)
        fail("\n*** IMG TOO BIG FOR THE FLASH!\n");
    fd_ver = open(WRITE_DEVICE, O_RDWR);
    if (fd_ver < 0)
        fail("\n*** fd_ver OPEN ERROR!\n");
    unsigned char* data = mmap(NULL, 2 * (size_t)write_info.erasesize, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        fail("\n*** OUT OF MEMORY!\n");

    fd_erase = open(ERASE_DEVICE, O_RDWR);
    if (fd_erase < 0)
        fail("\n*** MTD OPEN ERROR!\n");
    if (ioctl(fd_erase, MEMGETINFO, &erase_info) != 0)
        fail("\n*** MTD GETINFO ERROR!\n");

    /* ---- Erase ------------------------------------------------------------ */
    /* From here on a dropped telnet session must not stop the writer halfway. */
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    erase_all(fd_erase, &erase_info, "--- Er ", "\n*** MTD ERASE FAILURE!\n");
    progress("--- Er ", 100, " %\n");
    close(fd_erase);
    fd_erase = -1;

    /* ---- Write and read back ---------------------------------------------- */
    int ignored = nice(-10); /* without it the write only takes longer */
    (void)ignored;
    if (write_verified(fd_img, fd_write, fd_ver, data, data + write_info.erasesize, write_info.erasesize,
                       (int32_t)end, "--- Wr ", " % - OK\n", "*** Wr ", " % - VERIFY ERROR!\n") != 0)
        fail("\n*** FLASH BLOCK WRITE FAILED! FLASH THE IMAGE AGAIN BEFORE RESTARTING.\n");
    close_all();

    /* ---- Restart ---------------------------------------------------------- */
    progress("--- Wr ", 100, " % - FINISHED OK!\n");
    progress("--- Wr ", 100, " % - FINISHED OK!\n");
    restart_box();
    return 0;
}
