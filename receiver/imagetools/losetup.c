/*
 * losetup DEV FILE | losetup -d DEV: attaches FILE to the loop device DEV,
 * from its start, or detaches whatever DEV holds. The installation script
 * mounts an image's squashfs part through it. Only the loop calls Linux 2.4
 * has: LOOP_SET_FD and LOOP_CLR_FD, and the status calls with the old
 * struct loop_info.
 *
 * No output on success. Status 1 on a failure, with one line on stderr,
 * "losetup: DOING PATH: WHY"; 2 with the usage for wrong arguments.
 */
#define PROGRAM_NAME "losetup"
#include "tool.h"

#include <sys/ioctl.h>

#define LOOP_SET_FD 0x4C00
#define LOOP_CLR_FD 0x4C01
#define LOOP_SET_STATUS 0x4C02
#define LOOP_GET_STATUS 0x4C03

/* The kernel's old dev_t is a long on the 64-bit PC and 32 bits on the receiver's PowerPC: a long on both. */
struct loop_info
{
    int lo_number;
    unsigned long lo_device;
    unsigned long lo_inode;
    unsigned long lo_rdevice;
    int lo_offset;
    int lo_encrypt_type;
    int lo_encrypt_key_size;
    int lo_flags;
    char lo_name[64];
    unsigned char lo_encrypt_key[32];
    unsigned long lo_init[2];
    char reserved[4];
};

static const char synopsis[] = " DEV FILE | " PROGRAM_NAME " -d DEV";

static __attribute__((noreturn)) void fail(const char* doing, const char* path)
{
    note_failure(doing, path, NO_OFFSET, strerror(errno));
    exit(1);
}

/* Read-write when it can be, as a mount of the device may want; a read-only file or medium is attached read-only. */
static int open_file(const char* path, int* mode)
{
    *mode = O_RDWR;
    int fd = open(path, O_RDWR);
    if (fd < 0 && (errno == EROFS || errno == EACCES)) {
        *mode = O_RDONLY;
        fd = open(path, O_RDONLY);
    }
    return fd;
}

int main(int argc, char** argv)
{
    /* ---- Detach ---- */
    if (argc == 3 && !strcmp(argv[1], "-d")) {
        int dev = open(argv[2], O_RDONLY);
        if (dev < 0)
            fail("opening", argv[2]);
        if (ioctl(dev, LOOP_CLR_FD, 0) != 0)
            fail("detaching", argv[2]);
        close(dev);
        return 0;
    }
    if (argc != 3 || argv[1][0] == '-')
        usage(argc == 3 ? "unknown option " : "wrong number of arguments", argc == 3 ? argv[1] : "", synopsis);

    /* ---- Attach: only a free device, and only a file that opens ---- */
    const char* dev_path = argv[1];
    const char* file_path = argv[2];
    int mode;
    int file = open_file(file_path, &mode);
    if (file < 0)
        fail("opening", file_path);
    int dev = open(dev_path, mode);
    if (dev < 0)
        fail("opening", dev_path);
    struct loop_info info;
    memset(&info, 0, sizeof info);
    if (ioctl(dev, LOOP_GET_STATUS, &info) == 0)
        errno = EBUSY;
    if (errno != ENXIO) /* the answer of a free loop device */
        fail("attaching to", dev_path);
    if (ioctl(dev, LOOP_SET_FD, file) != 0)
        fail("attaching to", dev_path);

    /* ---- The name the device shows, and offset 0 ---- */
    memset(&info, 0, sizeof info);
    strncpy(info.lo_name, file_path, sizeof info.lo_name - 1);
    if (ioctl(dev, LOOP_SET_STATUS, &info) != 0) {
        int error = errno;
        ioctl(dev, LOOP_CLR_FD, 0); /* a device half set up is no use to anyone */
        errno = error;
        fail("setting up", dev_path);
    }
    close(file);
    close(dev);
    return 0;
}
