/*
 * fpkick: asks the receiver's front processor to restart the box.
 * Exit status: 0 restart requested, 1 device not opened, 2 request refused.
 */
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define FP_DEVICE "/dev/dbox/fp0"
#define FP_IOCTL_REBOOT 2

/* write() instead of stdio keeps the program a few KiB in size. */
static void say(const char* text)
{
    ssize_t n = write(STDOUT_FILENO, text, strlen(text));
    (void)n;
}

int main(void)
{
    int fd = open(FP_DEVICE, O_RDWR);
    if (fd < 0) {
        say("failed open ..\n");
        return 1;
    }
    if (ioctl(fd, FP_IOCTL_REBOOT, 0) < 0) {
        say("FP_IOCTL_REBOOT sucks.\n");
        close(fd);
        return 2;
    }
    close(fd);
    return 0;
}
