/*
 * mtdprobe DEVICE ro|rw|wo COMMAND... : drives one descriptor of DEVICE
 * through the calls a receiver program makes and prints one line per
 * command, an errno name when the call fails:
 *   info                  MEMGETINFO fields
 *   stat                  "chr MAJOR:MINOR" or "not chr"
 *   erase START LENGTH    MEMERASE       erase64 START LENGTH   MEMERASE64
 *   seek OFFSET set|cur|end               the new position
 *   read LENGTH           hex bytes       write HEX             the count written
 *   pread OFFSET LENGTH   hex bytes       pwrite OFFSET HEX     the count written
 *   append FILE TEXT      adds a line to FILE (an ordinary file beside the device)
 *   reopen                closes the device and opens it again
 *   move                  dup2 to another number and closes the first, as busybox does
 *   sendfile LENGTH       sendfile into a memory file: the count sent
 * Built fortified, so its opens and reads reach the shim through glibc's
 * checking entry points as well.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <mtd/mtd-user.h>

static void fail_line(void) { printf("%s\n", strerrorname_np(errno)); }

static unsigned long long number(const char *text) { return strtoull(text, NULL, 0); }

static void print_hex(const unsigned char *buf, ssize_t n)
{
    if (n < 0) {
        fail_line();
        return;
    }
    for (ssize_t i = 0; i < n; i++)
        printf("%02x", buf[i]);
    printf("\n");
}

static size_t parse_hex(const char *hex, unsigned char *out, size_t size)
{
    size_t n = 0;
    for (; hex[0] && hex[1] && n < size; hex += 2)
        sscanf(hex, "%2hhx", &out[n++]);
    return n;
}

static void print_count(ssize_t n)
{
    if (n < 0)
        fail_line();
    else
        printf("%zd\n", n);
}

int main(int argc, char **argv)
{
    static unsigned char data[1 << 20];
    unsigned char buf[1 << 16];
    /* Unknown to the compiler, so that it calls the checking reads. */
    volatile size_t room = sizeof buf;
    if (argc < 3) {
        fprintf(stderr, "usage: mtdprobe DEVICE ro|rw|wo COMMAND...\n");
        return 2;
    }
    const char *path = argv[1];
    int flags = !strcmp(argv[2], "ro") ? O_RDONLY : !strcmp(argv[2], "wo") ? O_WRONLY : O_RDWR;
    int fd = open(path, flags);
    if (fd < 0) {
        printf("open: %s\n", strerrorname_np(errno));
        return 1;
    }
    for (int i = 3; i < argc; i++) {
        const char *cmd = argv[i];
        int left = argc - i - 1;
        if (!strcmp(cmd, "info")) {
            struct mtd_info_user info;
            if (ioctl(fd, MEMGETINFO, &info) < 0)
                fail_line();
            else
                printf("type=%u flags=%#x size=%u erasesize=%u writesize=%u oobsize=%u\n", info.type, info.flags,
                       info.size, info.erasesize, info.writesize, info.oobsize);
        } else if (!strcmp(cmd, "stat")) {
            struct stat st;
            if (fstat(fd, &st) < 0)
                fail_line();
            else if (S_ISCHR(st.st_mode))
                printf("chr %u:%u\n", major(st.st_rdev), minor(st.st_rdev));
            else
                printf("not chr\n");
        } else if (!strcmp(cmd, "erase") && left >= 2) {
            struct erase_info_user e = {(__u32)number(argv[i + 1]), (__u32)number(argv[i + 2])};
            ioctl(fd, MEMERASE, &e) < 0 ? fail_line() : (void)printf("ok\n");
            i += 2;
        } else if (!strcmp(cmd, "erase64") && left >= 2) {
            struct erase_info_user64 e = {number(argv[i + 1]), number(argv[i + 2])};
            ioctl(fd, MEMERASE64, &e) < 0 ? fail_line() : (void)printf("ok\n");
            i += 2;
        } else if (!strcmp(cmd, "seek") && left >= 2) {
            const char *w = argv[i + 2];
            int whence = !strcmp(w, "set") ? SEEK_SET : !strcmp(w, "cur") ? SEEK_CUR : SEEK_END;
            off_t at = lseek(fd, (off_t)strtoll(argv[i + 1], NULL, 0), whence);
            at < 0 ? fail_line() : (void)printf("%lld\n", (long long)at);
            i += 2;
        } else if (!strcmp(cmd, "read") && left >= 1) {
            size_t n = (size_t)number(argv[++i]);
            print_hex(buf, read(fd, buf, n < room ? n : room));
        } else if (!strcmp(cmd, "write") && left >= 1) {
            size_t n = parse_hex(argv[++i], data, sizeof data);
            print_count(write(fd, data, n));
        } else if (!strcmp(cmd, "pread") && left >= 2) {
            off_t at = (off_t)number(argv[i + 1]);
            size_t n = (size_t)number(argv[i + 2]);
            print_hex(buf, pread(fd, buf, n < room ? n : room, at));
            i += 2;
        } else if (!strcmp(cmd, "pwrite") && left >= 2) {
            size_t n = parse_hex(argv[i + 2], data, sizeof data);
            print_count(pwrite(fd, data, n, (off_t)number(argv[i + 1])));
            i += 2;
        } else if (!strcmp(cmd, "append") && left >= 2) {
            int f = open(argv[i + 1], O_WRONLY | O_APPEND);
            size_t len = strlen(argv[i + 2]);
            int ok = f >= 0 && write(f, argv[i + 2], len) == (ssize_t)len && write(f, "\n", 1) == 1;
            ok ? (void)printf("ok\n") : fail_line();
            if (f >= 0)
                close(f);
            i += 2;
        } else if (!strcmp(cmd, "move")) {
            int to = dup2(fd, fd + 10);
            to < 0 ? fail_line() : (void)printf("ok\n");
            if (to >= 0) {
                close(fd);
                fd = to;
            }
        } else if (!strcmp(cmd, "sendfile") && left >= 1) {
            int out = memfd_create("sent", 0);
            print_count(out < 0 ? -1 : sendfile(out, fd, NULL, (size_t)number(argv[++i])));
            if (out >= 0)
                close(out);
        } else if (!strcmp(cmd, "reopen")) {
            close(fd);
            fd = open(path, flags);
            fd < 0 ? fail_line() : (void)printf("ok\n");
        } else {
            fprintf(stderr, "mtdprobe: can't use command %s\n", cmd);
            return 2;
        }
    }
    return 0;
}
