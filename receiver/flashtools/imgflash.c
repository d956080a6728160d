/*
 * imgflash: writes the firmware image /tmp/img into the receiver's flash:
 * erases the whole flash (/dev/mtd/3), writes the image into the root
 * partition (/dev/mtd/0) block by block with a read-back check of each, and
 * restarts the receiver. Progress lines on stdout are read by the desktop
 * program; their bytes must not change. Any failure ends it with status 1,
 * a "***" line on stderr and no restart.
 */
#define _DEFAULT_SOURCE /* nice() */
#define PROGRAM_NAME "imgflash"
#include "flashio.h"

#include <signal.h>

#define ERASE_DEVICE "/dev/mtd/3"
#define WRITE_DEVICE "/dev/mtd/0"
#define IMAGE "/tmp/img"

int main(int argc, char** argv)
{
    struct mtd_info_user erase_info, write_info;

    if (argc > 1)
        usage("takes no arguments: ", argv[1], "");

    /* ---- Check the image and the flash before erasing anything ----------- */
    /* Erasing first and failing then would leave the box without a root file system. */
    open_or_die(FD_FILE, IMAGE, O_RDONLY, "\n*** IMG OPEN ERROR!\n");
    off_t end = lseek(fds[FD_FILE], 0, SEEK_END);
    if (end < 0 || lseek(fds[FD_FILE], 0, SEEK_SET) != 0)
        die_errno("\n*** IMG SIZE=0!\n", "seeking", IMAGE, NO_OFFSET);
    if (end == 0)
        die("\n*** IMG SIZE=0!\n", "sizing", IMAGE, NO_OFFSET, "the file is empty");

    open_or_die(FD_FLASH, WRITE_DEVICE, O_RDWR, "\n*** MTD WRITE OPEN ERROR!\n");
    get_info(FD_FLASH, WRITE_DEVICE, &write_info);
    check_fits(IMAGE, end, &write_info, "\n*** IMG TOO BIG FOR THE FLASH!\n");
    open_or_die(FD_VERIFY, WRITE_DEVICE, O_RDWR, "\n*** fd_ver OPEN ERROR!\n");
    unsigned char* data = map_blocks(WRITE_DEVICE, &write_info, 2);

    open_or_die(FD_ERASE, ERASE_DEVICE, O_RDWR, "\n*** MTD OPEN ERROR!\n");
    get_info(FD_ERASE, ERASE_DEVICE, &erase_info);

    /* ---- Erase ------------------------------------------------------------ */
    /* From here on a dropped telnet session must not stop the writer halfway. */
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    erase_all(FD_ERASE, ERASE_DEVICE, &erase_info, "--- Er ", "\n*** MTD ERASE FAILURE!\n");
    progress("--- Er ", 100, " %\n");
    close_fd(FD_ERASE);

    /* ---- Write and read back ---------------------------------------------- */
    int ignored = nice(-10); /* without it the write only takes longer */
    (void)ignored;
    const struct flash_copy copy = {
        .image = IMAGE,
        .device = WRITE_DEVICE,
        .data = data,
        .verify = data + write_info.erasesize,
        .block_size = write_info.erasesize,
        .base = (uint32_t)end,
        .head = "--- Wr ",
        .ok_tail = " % - OK\n",
        .bad_head = "*** Wr ",
        .bad_tail = " % - VERIFY ERROR!\n",
        .failure = "\n*** FLASH BLOCK WRITE FAILED! FLASH THE IMAGE AGAIN BEFORE RESTARTING.\n",
    };
    write_verified(&copy);
    close_all();

    /* ---- Restart ---------------------------------------------------------- */
    progress("--- Wr ", 100, " % - FINISHED OK!\n");
    progress("--- Wr ", 100, " % - FINISHED OK!\n");
    restart_box();
    return 0;
}
