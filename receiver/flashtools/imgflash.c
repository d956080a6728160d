/*
 * imgflash: writes the firmware image /tmp/img into the receiver's flash:
 * erases the whole flash (/dev/mtd/3), writes the image into the root
 * partition (/dev/mtd/0) block by block with a read-back check of each, and
 * restarts the receiver. Progress lines on stdout are read by the desktop
 * program; their bytes must not change.
 */
#define _DEFAULT_SOURCE /* nice() */
#include "mtd.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#define PROGRAM_NAME "imgflash"
#define ERASE_DEVICE "/dev/mtd/3"
#define WRITE_DEVICE "/dev/mtd/0"
#define IMAGE "/tmp/img"
/* A block that has not read back equal after this many writes never will. */
#define MAX_WRITES_PER_BLOCK 8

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

/* Error lines go to stderr, which is unbuffered; the exit status is 1. */
static void fail(const char* line)
{
    if (line)
        fputs(line, stderr);
    close_all();
    exit(1);
}

/* Writes text to stdout at once, as print-then-flush would. */
static void say(const char* text)
{
    size_t len = strlen(text);
    while (len > 0) {
        ssize_t n = write(STDOUT_FILENO, text, len);
        if (n <= 0)
            return; /* nobody reads any more: go on writing the flash */
        text += n;
        len -= (size_t)n;
    }
}

/* head, the percent as "%3d", then tail; hand-made so no printf machinery ends up in the program. */
static void progress(const char* head, int percent, const char* tail)
{
    char line[64];
    char number[4] = "  0";
    for (int i = 2, p = percent; i >= 0 && p > 0; i--, p /= 10)
        number[i] = (char)('0' + p % 10);
    strcpy(line, head);
    strcat(line, number);
    strcat(line, tail);
    say(line);
}

/* What system() does, without its size: run command by the shell and wait for it. */
static void run_shell(const char* command)
{
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command, (char*)NULL);
        _exit(127);
    }
    if (pid > 0)
        waitpid(pid, NULL, 0);
}

/* Reads up to n bytes, repeating short reads; returns the count read or -1. */
static ssize_t read_full(int fd, unsigned char* buf, size_t n)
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

int main(void)
{
    struct mtd_info_user erase_info, write_info;
    struct erase_info_user erase;

    /* ---- Check the image before touching the flash ----------------------- */
    /* Erasing first and failing then would leave the box without a root file system. */
    fd_img = open(IMAGE, O_RDONLY);
    if (fd_img < 0)
        fail("\n*** IMG OPEN ERROR!\n");
    off_t end = lseek(fd_img, 0, SEEK_END);
    if (end <= 0)
        fail("\n*** IMG SIZE=0!\n");
    int32_t image_size = (int32_t)end;
    lseek(fd_img, 0, SEEK_SET);

    fd_write = open(WRITE_DEVICE, O_RDWR);
    if (fd_write < 0)
        fail("\n*** MTD WRITE OPEN ERROR!\n");
    if (ioctl(fd_write, MEMGETINFO, &write_info) != 0)
        fail(NULL);
    if ((uint32_t)image_size > write_info.size)
        fail("\n*** IMG TOO BIG FOR THE FLASH!\n");
    fd_ver = open(WRITE_DEVICE, O_RDWR);
    if (fd_ver < 0)
        fail("\n*** fd_ver OPEN ERROR!\n");
    unsigned char* data = mmap(NULL, 2 * (size_t)write_info.erasesize, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        fail("\n*** OUT OF MEMORY!\n");
    unsigned char* verify = data + write_info.erasesize;

    fd_erase = open(ERASE_DEVICE, O_RDWR);
    if (fd_erase < 0)
        fail("\n*** MTD OPEN ERROR!\n");
    if (ioctl(fd_erase, MEMGETINFO, &erase_info) != 0)
        fail("\n*** MTD GETINFO ERROR!\n");

    /* ---- Erase ------------------------------------------------------------ */
    /* From here on a dropped telnet session must not stop the writer halfway. */
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    erase.length = erase_info.erasesize;
    for (erase.start = 0; erase.start < erase_info.size; erase.start += erase_info.erasesize) {
        progress("--- Er ", (int)(erase.start * 100u / erase_info.size), " %\n");
        if (ioctl(fd_erase, MEMERASE, &erase) != 0)
            fputs("\n*** MTD ERASE FAILURE!\n", stderr);
    }
    progress("--- Er ", 100, " %\n");
    close(fd_erase);
    fd_erase = -1;

    /* ---- Write and read back ---------------------------------------------- */
    int ignored = nice(-10); /* without it the write only takes longer */
    (void)ignored;
    int32_t remaining = image_size;
    int writes = 0;
    for (;;) {
        off_t block = lseek(fd_write, 0, SEEK_CUR);
        ssize_t n = read_full(fd_img, data, write_info.erasesize);
        if (n <= 0)
            break;
        ssize_t written = write(fd_write, data, (size_t)n);
        if (written > 0)
            remaining -= (int32_t)written;
        int percent = (int)((int64_t)(image_size - remaining) * 100 / image_size);
        /* A write that failed or fell short counts as a block that did not read back. */
        int same = written == n && read_full(fd_ver, verify, (size_t)n) == n && memcmp(data, verify, (size_t)n) == 0;
        if (same) {
            progress("--- Wr ", percent, " % - OK\n");
            writes = 0;
            continue;
        }
        progress("*** Wr ", percent, " % - VERIFY ERROR!\n");
        /* Back to the start of the block, to write it again without erasing. */
        lseek(fd_img, -n, SEEK_CUR);
        lseek(fd_write, block, SEEK_SET);
        lseek(fd_ver, block, SEEK_SET);
        if (written > 0)
            remaining += (int32_t)written;
        if (++writes >= MAX_WRITES_PER_BLOCK) {
            fputs("\n*** FLASH BLOCK WRITE FAILED! FLASH THE IMAGE AGAIN BEFORE RESTARTING.\n", stderr);
            close_all();
            return 1;
        }
    }
    close_all();

    /* ---- Restart ---------------------------------------------------------- */
    progress("--- Wr ", 100, " % - FINISHED OK!\n");
    progress("--- Wr ", 100, " % - FINISHED OK!\n");
    say("\n--- REBOOT ---\n\n");
    /* Normally the box restarts during the first one. */
    run_shell("/tmp/fpkick");
    run_shell("/var/tmp/fpkick");
    return 0;
}
