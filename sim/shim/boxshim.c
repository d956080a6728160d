/*
 * boxshim.so: the simulated receiver's devices, for host builds of the
 * receiver programs. Loaded into every process of the box (ld.so.preload),
 * it answers opens of the device paths in `devices` below and passes every
 * other path through untouched.
 *
 * Configuration: $BOXSIM_SHIM_CONF (default /.boxsim/shim.conf), read again
 * at each device open so that a running box can change its faults:
 *   flash PATH            backing file of the whole flash
 *   erasesize BYTES
 *   mtd N OFFSET SIZE [NAME]  /dev/mtd/N is that window of the flash;
 *                         /proc/mtd lists it under NAME (the rest of the line)
 *   bad_write BLOCK       the first write programming BLOCK leaves part of it
 *                         unprogrammed; <conf>.state records that it happened
 *   stuck_erase BLOCK     erasing BLOCK always fails with EIO
 *   read_error BLOCK      every read of BLOCK through /dev/mtd/N fails with EIO
 *   getinfo_error N       MEMGETINFO on /dev/mtd/N fails with EIO
 *   image_read_error BYTES  reads of an uploaded image (/tmp/img, /tmp/jimg,
 *                         /tmp/cimg) fail with EIO from that offset on
 *   fp0 reboot            /dev/dbox/fp0 exists and restarts the box
 *   fb_line_length BYTES  line length of /dev/fb/0 (default 720)
 * The TV and the remote control keep their state beside this file: fb.raw
 * (the framebuffer, mapped shared), fb.var (the mode set), fb.cmap (256 red,
 * then green, blue, transp, 16-bit little-endian), rc.queue (one code a line,
 * hex, queued by `boxsim key`), av.log and video.mpv (what the video devices
 * were told and sent).
 * loops (beside this file): the loop devices the box bound, one line each,
 *                         "MAJ:MIN BACKMAJ:BACKMIN INODE" of the device and its
 *                         backing file, so that the box and boxsim only ever
 *                         change or detach a binding the box made itself
 * loop-detached: when the box last detached a loop device (seconds since 1970)
 * BLOCK counts erase blocks of the whole flash. Unknown keys are left for
 * other device kinds. /proc/mtd is made from this file, as a 2.4 kernel
 * prints it; /proc/mounts from the real one and the "mounts" file beside
 * this one (see proc_mounts_open).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <linux/reboot.h>
#include <sys/file.h>
#include <sys/ioctl.h> /* before the MTD header, which needs _IOR */
#include <mtd/mtd-user.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "fb.h"

#define PROGRAM_NAME "boxshim"
#define DEFAULT_CONF "/.boxsim/shim.conf"
#define INITIAL_PID_NS "pid:[4026531836]"
#define FP_IOCTL_REBOOT 2
#define MAX_MTD 8
#define MAX_FAULTS 64
#define MAX_FDS 4096
#define MTD_CHAR_MAJOR 90
#define MTD_NAME_MAX 64

struct config {
    char path[4096];
    char flash[4096];
    int loaded; /* the file was there */
    uint32_t erasesize;
    struct { int present, getinfo_error; uint32_t offset, size; char name[MTD_NAME_MAX]; } mtd[MAX_MTD];
    uint32_t bad_write[MAX_FAULTS], stuck_erase[MAX_FAULTS], read_error[MAX_FAULTS];
    int bad_write_done[MAX_FAULTS];
    int n_bad_write, n_stuck_erase, n_read_error;
    int64_t image_read_error; /* offset, or -1 */
    int fp0_reboot;
    uint32_t fb_line_length;
};

struct handle;
struct kind {
    int (*open)(struct handle *h, int flags); /* the descriptor, or -2: not a device here */
    ssize_t (*pread)(struct handle *h, void *buf, size_t count, off_t pos);
    ssize_t (*pwrite)(struct handle *h, const void *buf, size_t count, off_t pos);
    int (*ioctl)(struct handle *h, unsigned long request, void *arg);
    int seekable;
};

struct handle {
    const struct kind *kind;
    int fd, accmode, index;
    uint32_t offset, size; /* window of the flash */
    off_t pos;
};

static const struct kind mtd_kind, fp_kind, fb_kind, rc_kind, av_kind;

#define FB_WIDTH 720
#define FB_HEIGHT 576
enum { AV_SAA, AV_AVS, AV_DECODER, AV_VIDEO };
static const char *const av_names[] = {"saa0", "avs0", "video0", "video"};

/* Every emulated device path; a new kind adds its rows and its handler set. */
static const struct device {
    const char *path;
    const struct kind *kind;
    int index;
} devices[] = {
    {"/dev/mtd/0", &mtd_kind, 0}, {"/dev/mtd/1", &mtd_kind, 1}, {"/dev/mtd/2", &mtd_kind, 2},
    {"/dev/mtd/3", &mtd_kind, 3}, {"/dev/mtd/4", &mtd_kind, 4}, {"/dev/mtd/5", &mtd_kind, 5},
    {"/dev/mtd/6", &mtd_kind, 6}, {"/dev/mtd/7", &mtd_kind, 7},
    {"/dev/dbox/fp0", &fp_kind, 0},
    {"/dev/fb/0", &fb_kind, 0},
    {"/dev/dbox/rc0", &rc_kind, 0},
    {"/dev/dbox/saa0", &av_kind, AV_SAA}, {"/dev/dbox/avs0", &av_kind, AV_AVS},
    {"/dev/dvb/card0/video0", &av_kind, AV_DECODER}, {"/dev/video", &av_kind, AV_VIDEO},
};

/* The uploaded images whose reads image_read_error breaks. */
static const char *const image_paths[] = {"/tmp/img", "/tmp/jimg", "/tmp/cimg"};

static struct config conf;
static struct handle handles[MAX_FDS];
/* Per descriptor of an uploaded image: the offset its reads fail from, or 0 for none (a failure from the
 * first byte on is kept as 1 + offset). */
static int64_t image_fault[MAX_FDS];

#define NEXT(name)                                                                                              \
    ({                                                                                                          \
        static __typeof__(&name) next_;                                                                         \
        if (!next_)                                                                                             \
            next_ = (__typeof__(&name))next_symbol(#name);                                                      \
        next_;                                                                                                  \
    })
static void *next_symbol(const char *name)
{
    void *f = dlsym(RTLD_NEXT, name);
    if (!f) {
        fprintf(stderr, PROGRAM_NAME ": can't find %s: %s\n", name, dlerror());
        abort();
    }
    return f;
}

static struct handle *handle_of(int fd)
{
    return fd >= 0 && fd < MAX_FDS && handles[fd].kind ? &handles[fd] : NULL;
}

/* ---- configuration ----------------------------------------------------- */

static int parse_u32(const char *text, uint32_t *out)
{
    char *end;
    errno = 0;
    unsigned long long v = text ? strtoull(text, &end, 0) : 0;
    if (!text || *text == '-' || *end || errno || v > UINT32_MAX)
        return -1;
    *out = (uint32_t)v;
    return 0;
}

static void parse_line(struct config *c, char *line, int number)
{
    char *save, *key = strtok_r(line, " \t", &save);
    if (!key || *key == '#')
        return;
    char *rest = strtok_r(NULL, "", &save);
    char *words[3] = {0};
    char copy[4096];
    snprintf(copy, sizeof copy, "%s", rest ? rest : "");
    char *wsave, *w = strtok_r(copy, " \t", &wsave);
    for (int i = 0; i < 3 && w && *w != '#'; i++, w = strtok_r(NULL, " \t", &wsave))
        words[i] = w;
    /* What follows the third word, up to a comment: the name of a partition. */
    const char *tail = rest ? rest : "";
    for (int i = 0; i < 3; i++) {
        tail += strspn(tail, " \t");
        tail += strcspn(tail, " \t");
    }
    tail += strspn(tail, " \t");
    size_t tail_len = strcspn(tail, "#");
    while (tail_len > 0 && (tail[tail_len - 1] == ' ' || tail[tail_len - 1] == '\t'))
        tail_len--;
    uint32_t n, a, b;
    int ok = 1;
    if (!strcmp(key, "flash")) {
        ok = words[0] != NULL;
        if (ok)
            snprintf(c->flash, sizeof c->flash, "%s", words[0]);
    } else if (!strcmp(key, "erasesize")) {
        ok = !parse_u32(words[0], &c->erasesize) && c->erasesize > 0;
    } else if (!strcmp(key, "mtd")) {
        ok = !parse_u32(words[0], &n) && n < MAX_MTD && !parse_u32(words[1], &a) && !parse_u32(words[2], &b) &&
             tail_len < MTD_NAME_MAX;
        if (ok) {
            c->mtd[n].present = 1, c->mtd[n].offset = a, c->mtd[n].size = b;
            snprintf(c->mtd[n].name, sizeof c->mtd[n].name, "%.*s", (int)tail_len, tail);
        }
    } else if (!strcmp(key, "bad_write") || !strcmp(key, "stuck_erase") || !strcmp(key, "read_error")) {
        int *count = key[0] == 'b' ? &c->n_bad_write : key[0] == 's' ? &c->n_stuck_erase : &c->n_read_error;
        uint32_t *list = key[0] == 'b' ? c->bad_write : key[0] == 's' ? c->stuck_erase : c->read_error;
        ok = !parse_u32(words[0], &n) && *count < MAX_FAULTS;
        if (ok)
            list[(*count)++] = n;
    } else if (!strcmp(key, "getinfo_error")) {
        ok = !parse_u32(words[0], &n) && n < MAX_MTD;
        if (ok)
            c->mtd[n].getinfo_error = 1;
    } else if (!strcmp(key, "image_read_error")) {
        ok = !parse_u32(words[0], &n);
        if (ok)
            c->image_read_error = n;
    } else if (!strcmp(key, "fp0")) {
        ok = words[0] && !strcmp(words[0], "reboot");
        c->fp0_reboot |= ok;
    } else if (!strcmp(key, "fb_line_length")) {
        ok = !parse_u32(words[0], &n) && n > 0 && n <= 4096;
        if (ok)
            c->fb_line_length = n;
    }
    if (!ok)
        fprintf(stderr, PROGRAM_NAME ": can't use %s line %d\n", c->path, number);
}

static void load_state(struct config *c)
{
    char path[4200], line[256];
    snprintf(path, sizeof path, "%s.state", c->path);
    FILE *f = fopen(path, "re");
    if (!f)
        return;
    while (fgets(line, sizeof line, f)) {
        uint32_t block;
        char *nl = strchr(line, '\n');
        if (nl)
            *nl = 0;
        if (!strncmp(line, "bad_write ", 10) && !parse_u32(line + 10, &block))
            for (int i = 0; i < c->n_bad_write; i++)
                c->bad_write_done[i] |= c->bad_write[i] == block;
    }
    fclose(f);
}

static void load_config(void)
{
    static struct config fresh;
    const char *path = getenv("BOXSIM_SHIM_CONF");
    memset(&fresh, 0, sizeof fresh);
    fresh.image_read_error = -1;
    fresh.fb_line_length = FB_WIDTH;
    snprintf(fresh.path, sizeof fresh.path, "%s", path && *path ? path : DEFAULT_CONF);
    FILE *f = fopen(fresh.path, "re");
    if (f) {
        fresh.loaded = 1;
        char line[4096];
        for (int number = 1; fgets(line, sizeof line, f); number++) {
            line[strcspn(line, "\r\n")] = 0;
            parse_line(&fresh, line, number);
        }
        fclose(f);
        load_state(&fresh);
    }
    conf = fresh;
}

/* ---- flash --------------------------------------------------------------- */

/* The backing file, in full: short counts are repeated. */
static ssize_t full_io(int write, int fd, void *buf, size_t count, off_t pos)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = write ? NEXT(pwrite)(fd, (char *)buf + done, count - done, pos + (off_t)done)
                          : NEXT(pread)(fd, (char *)buf + done, count - done, pos + (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO; /* the backing file is shorter than the flash */
            return -1;
        }
        done += (size_t)n;
    }
    return (ssize_t)done;
}

/* After an unmount the data partition's files go back into the flash in the
 * background (box/jffs2.pending beside the flash file while they do): a
 * reader of the flash waits for them, as the kernel had written them by then. */
static void wait_for_flash_files(void)
{
    char pending[4096];
    const char *slash = strrchr(conf.flash, '/');
    if (!slash)
        return;
    snprintf(pending, sizeof pending, "%.*s/jffs2.pending", (int)(slash - conf.flash), conf.flash);
    for (int i = 0; i < 200; i++) {
        int fd = NEXT(open)(pending, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        close(fd);
        struct timespec pause = {0, 50 * 1000000};
        nanosleep(&pause, NULL);
    }
}

static int mtd_open(struct handle *h, int flags)
{
    (void)flags;
    int index = h->index;
    if (!conf.mtd[index].present)
        return -2; /* not a device of this box: the real path decides */
    wait_for_flash_files();
    uint64_t end = (uint64_t)conf.mtd[index].offset + conf.mtd[index].size;
    int fd = NEXT(open)(conf.flash, O_RDWR | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || NEXT(fstat)(fd, &st) < 0 || !conf.erasesize || (uint64_t)st.st_size < end ||
        conf.mtd[index].offset % conf.erasesize || conf.mtd[index].size % conf.erasesize) {
        if (fd >= 0)
            close(fd);
        errno = ENXIO; /* a node without a working driver */
        return -1;
    }
    h->offset = conf.mtd[index].offset;
    h->size = conf.mtd[index].size;
    return fd;
}

static int find_block(const uint32_t *list, int n, uint32_t block)
{
    for (int i = 0; i < n; i++)
        if (list[i] == block)
            return i;
    return -1;
}

/* A read touching a block that fails ends with EIO and nothing read, as 2.4's mtdchar_read returns the
 * chip's error for the whole call. */
static ssize_t mtd_pread(struct handle *h, void *buf, size_t count, off_t pos)
{
    if (pos >= h->size || count == 0)
        return 0;
    if (count > h->size - (uint64_t)pos)
        count = h->size - (size_t)pos;
    uint64_t first = (h->offset + (uint64_t)pos) / conf.erasesize;
    uint64_t last = (h->offset + (uint64_t)pos + count - 1) / conf.erasesize;
    for (uint64_t block = first; block <= last; block++) {
        if (find_block(conf.read_error, conf.n_read_error, (uint32_t)block) >= 0) {
            errno = EIO;
            return -1;
        }
    }
    return full_io(0, h->fd, buf, count, h->offset + pos);
}

/* Marks a bad_write fault as spent, here and for later processes. */
static void spend_bad_write(int i)
{
    char path[4200], line[32];
    conf.bad_write_done[i] = 1;
    snprintf(path, sizeof path, "%s.state", conf.path);
    int fd = NEXT(open)(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    int len = snprintf(line, sizeof line, "bad_write %u\n", (unsigned)conf.bad_write[i]);
    if (NEXT(write)(fd, line, (size_t)len) != len)
        fprintf(stderr, PROGRAM_NAME ": can't record a spent fault in %s\n", path);
    close(fd);
}

/* NOR programming can only clear bits: stored = old & new, one erase block at a time. */
static ssize_t mtd_pwrite(struct handle *h, const void *buf, size_t count, off_t pos)
{
    if (count == 0)
        return 0;
    if (pos >= h->size) {
        errno = ENOSPC;
        return -1;
    }
    if (count > h->size - (uint64_t)pos)
        count = h->size - (size_t)pos;
    const unsigned char *src = buf;
    unsigned char *cell = malloc(conf.erasesize);
    if (!cell) {
        errno = ENOMEM;
        return -1;
    }
    size_t done = 0;
    while (done < count) {
        uint64_t at = h->offset + (uint64_t)pos + done;
        uint32_t block = (uint32_t)(at / conf.erasesize);
        size_t len = conf.erasesize - at % conf.erasesize;
        if (len > count - done)
            len = count - done;
        if (full_io(0, h->fd, cell, len, (off_t)at) < 0)
            break;
        /* A bad block keeps its old bytes from the first one this write changes, for half the rest:
         * the write reports success and the read-back differs. */
        size_t first = len, skip = 0;
        for (size_t i = 0; i < len && first == len; i++)
            if ((cell[i] & src[done + i]) != cell[i])
                first = i;
        int fault = find_block(conf.bad_write, conf.n_bad_write, block);
        if (fault >= 0 && !conf.bad_write_done[fault] && first < len) {
            skip = (len - first + 1) / 2;
            spend_bad_write(fault);
        }
        for (size_t i = 0; i < len; i++)
            if (i < first || i >= first + skip)
                cell[i] &= src[done + i];
        if (full_io(1, h->fd, cell, len, (off_t)at) < 0)
            break;
        done += len;
    }
    free(cell);
    return done ? (ssize_t)done : -1;
}

static int mtd_erase(struct handle *h, uint64_t start, uint64_t length)
{
    uint32_t es = conf.erasesize;
    if (!length || start % es || length % es || start > h->size || length > h->size - start) {
        errno = EINVAL;
        return -1;
    }
    unsigned char *ones = malloc(es);
    if (!ones) {
        errno = ENOMEM;
        return -1;
    }
    memset(ones, 0xFF, es);
    int rc = 0;
    /* Block by block as the chip does: a stuck block stops the erase there. */
    for (uint64_t at = h->offset + start; at < h->offset + start + length && rc == 0; at += es) {
        if (find_block(conf.stuck_erase, conf.n_stuck_erase, (uint32_t)(at / es)) >= 0) {
            errno = EIO;
            rc = -1;
        } else if (full_io(1, h->fd, ones, es, (off_t)at) < 0) {
            rc = -1;
        }
    }
    free(ones);
    return rc;
}

static int mtd_ioctl(struct handle *h, unsigned long request, void *arg)
{
    if (!arg && (request == MEMGETINFO || request == MEMERASE || request == MEMERASE64)) {
        errno = EFAULT;
        return -1;
    }
    if (request == MEMGETINFO && conf.mtd[h->index].getinfo_error) {
        errno = EIO;
        return -1;
    }
    if (request == MEMGETINFO) {
        struct mtd_info_user info = {
            .type = MTD_NORFLASH, .flags = MTD_CAP_NORFLASH, .size = h->size,
            .erasesize = conf.erasesize, .writesize = 1,
        };
        memcpy(arg, &info, sizeof info);
        return 0;
    }
    if ((request == MEMERASE || request == MEMERASE64) && h->accmode == O_RDONLY) {
        errno = EPERM;
        return -1;
    }
    if (request == MEMERASE) {
        struct erase_info_user e;
        memcpy(&e, arg, sizeof e);
        return mtd_erase(h, e.start, e.length);
    }
    if (request == MEMERASE64) {
        struct erase_info_user64 e;
        memcpy(&e, arg, sizeof e);
        return mtd_erase(h, e.start, e.length);
    }
    errno = ENOTTY;
    return -1;
}

static const struct kind mtd_kind = {mtd_open, mtd_pread, mtd_pwrite, mtd_ioctl, 1};

/* ---- front processor ----------------------------------------------------- */

static int fp_open(struct handle *h, int flags)
{
    (void)h;
    if (!conf.fp0_reboot) {
        errno = ENOENT;
        return -1;
    }
    return NEXT(open)("/dev/null", (flags & O_ACCMODE) | O_CLOEXEC);
}

static ssize_t fp_pread(struct handle *h, void *buf, size_t count, off_t pos)
{
    (void)h, (void)buf, (void)count, (void)pos;
    return 0;
}

static ssize_t fp_pwrite(struct handle *h, const void *buf, size_t count, off_t pos)
{
    (void)h, (void)buf, (void)pos;
    return (ssize_t)count;
}

/* Inside the box's PID namespace reboot(2) ends only that namespace; on the
 * machine itself it would restart the machine, so refuse unless we are sure. */
static int fp_ioctl(struct handle *h, unsigned long request, void *arg)
{
    (void)h, (void)arg;
    if (request != FP_IOCTL_REBOOT) {
        errno = ENOTTY;
        return -1;
    }
    char id[64];
    ssize_t n = readlink("/proc/self/ns/pid", id, sizeof id - 1);
    if (n >= 0)
        id[n] = 0;
    if (n < 0 || !strcmp(id, INITIAL_PID_NS)) {
        fprintf(stderr, PROGRAM_NAME ": can't restart the box: %s\n",
                n < 0 ? "no /proc to prove it runs in a PID namespace of its own" : "not inside a box");
        errno = EPERM;
        return -1;
    }
    sync();
    return (int)syscall(SYS_reboot, LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_RESTART, NULL);
}

static const struct kind fp_kind = {fp_open, fp_pread, fp_pwrite, fp_ioctl, 0};

/* ---- files beside the configuration ------------------------------------- */

static void state_path(char *out, size_t size, const char *name)
{
    snprintf(out, size, "%s", conf.path);
    char *slash = strrchr(out, '/');
    size_t at = slash ? (size_t)(slash + 1 - out) : 0;
    snprintf(out + at, size - at, "%s", name);
}

static int state_open(const char *name, int flags)
{
    char path[4200];
    state_path(path, sizeof path, name);
    return NEXT(open)(path, flags | O_CLOEXEC, 0644);
}

/* The whole file, or -1; appends are atomic enough for logs read after the fact. */
static int state_append(const char *name, const void *data, size_t len)
{
    int fd = state_open(name, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0)
        return -1;
    ssize_t n = NEXT(write)(fd, data, len);
    close(fd);
    return n == (ssize_t)len ? 0 : -1;
}

/* ---- framebuffer ---------------------------------------------------------- */

static uint32_t fb_size(void) { return conf.fb_line_length * FB_HEIGHT; }

/* The memory is a file that the host reads for `boxsim screen`; mmap of the descriptor maps it. */
static int fb_open(struct handle *h, int flags)
{
    (void)flags;
    int fd = state_open("fb.raw", O_RDWR | O_CREAT);
    struct stat st;
    if (fd >= 0 && (NEXT(fstat)(fd, &st) != 0 || (st.st_size < fb_size() && ftruncate(fd, fb_size()) != 0))) {
        close(fd);
        errno = ENXIO;
        return -1;
    }
    h->size = fb_size();
    return fd;
}

static ssize_t fb_pread(struct handle *h, void *buf, size_t count, off_t pos)
{
    if (pos >= h->size)
        return 0;
    if (count > h->size - (uint64_t)pos)
        count = h->size - (size_t)pos;
    return NEXT(pread)(h->fd, buf, count, pos);
}

static ssize_t fb_pwrite(struct handle *h, const void *buf, size_t count, off_t pos)
{
    if (pos >= h->size) {
        errno = ENOSPC;
        return -1;
    }
    if (count > h->size - (uint64_t)pos)
        count = h->size - (size_t)pos;
    return NEXT(pwrite)(h->fd, buf, count, pos);
}

static void fb_var_get(struct fb_var_screeninfo *v)
{
    memset(v, 0, sizeof *v);
    v->xres = v->xres_virtual = FB_WIDTH;
    v->yres = v->yres_virtual = FB_HEIGHT;
    v->bits_per_pixel = 8;
    int fd = state_open("fb.var", O_RDONLY);
    if (fd < 0)
        return;
    struct fb_var_screeninfo saved;
    if (NEXT(pread)(fd, &saved, sizeof saved, 0) == (ssize_t)sizeof saved)
        *v = saved;
    close(fd);
}

static int fb_ioctl(struct handle *h, unsigned long request, void *arg)
{
    (void)h;
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    if (request == FBIOGET_VSCREENINFO) {
        fb_var_get(arg);
        return 0;
    }
    if (request == FBIOPUT_VSCREENINFO) {
        struct fb_var_screeninfo v;
        memcpy(&v, arg, sizeof v);
        /* The receivers' driver knows only the PAL frame at 8 bits. */
        if (v.xres != FB_WIDTH || v.yres != FB_HEIGHT || v.bits_per_pixel != 8 ||
            (v.xres_virtual && v.xres_virtual != FB_WIDTH) || (v.yres_virtual && v.yres_virtual != FB_HEIGHT)) {
            errno = EINVAL;
            return -1;
        }
        int fd = state_open("fb.var", O_WRONLY | O_CREAT | O_TRUNC);
        ssize_t n = fd >= 0 ? NEXT(write)(fd, &v, sizeof v) : -1;
        if (fd >= 0)
            close(fd);
        if (n != (ssize_t)sizeof v) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    if (request == FBIOGET_FSCREENINFO) {
        struct fb_fix_screeninfo f;
        memset(&f, 0, sizeof f);
        snprintf(f.id, sizeof f.id, "boxsim fb");
        f.smem_len = fb_size();
        f.line_length = conf.fb_line_length;
        f.visual = 3; /* pseudo colour */
        memcpy(arg, &f, sizeof f);
        return 0;
    }
    if (request == FBIOPUTCMAP) {
        struct fb_cmap c;
        memcpy(&c, arg, sizeof c);
        if (c.start >= 256 || c.len > 256 - c.start || !c.red || !c.green || !c.blue) {
            errno = EINVAL;
            return -1;
        }
        uint16_t map[4][256];
        memset(map, 0, sizeof map);
        int fd = state_open("fb.cmap", O_RDWR | O_CREAT);
        if (fd < 0)
            return -1;
        if (NEXT(pread)(fd, map, sizeof map, 0) < 0)
            memset(map, 0, sizeof map);
        const uint16_t *from[4] = {c.red, c.green, c.blue, c.transp};
        for (int k = 0; k < 4; k++)
            if (from[k])
                memcpy(&map[k][c.start], from[k], c.len * sizeof(uint16_t));
        ssize_t n = NEXT(pwrite)(fd, map, sizeof map, 0);
        close(fd);
        if (n != (ssize_t)sizeof map) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    errno = EINVAL;
    return -1;
}

static const struct kind fb_kind = {fb_open, fb_pread, fb_pwrite, fb_ioctl, 1};

#define MMAP_WRAPPER(name, off_type)                                                                            \
    void *name(void *addr, size_t len, int prot, int flags, int fd, off_type off)                              \
    {                                                                                                           \
        struct handle *h = handle_of(fd);                                                                       \
        if (h && h->kind == &fb_kind && (off < 0 || (uint64_t)off + len > h->size)) {                          \
            errno = EINVAL; /* past the memory: the driver refuses, a file would give SIGBUS */                 \
            return MAP_FAILED;                                                                                  \
        }                                                                                                       \
        return NEXT(name)(addr, len, prot, flags, fd, off);                                                     \
    }

/* ---- remote control ------------------------------------------------------- */

/* One code per read, and after each an empty read, so that every queued code is a press and a release:
 * the queue's lines are hex codes, "-" marking a release still due. */
static int rc_open(struct handle *h, int flags)
{
    (void)h;
    return state_open("rc.queue", O_RDWR | O_CREAT | (flags & O_NONBLOCK));
}

/* 2 and the code, 0 when nothing is queued, -3 when a release was due, -1 on an error. */
static ssize_t rc_take(struct handle *h, unsigned char code[2])
{
    char text[8192];
    ssize_t got = 0;
    if (flock(h->fd, LOCK_EX) != 0)
        return -1;
    ssize_t n = NEXT(pread)(h->fd, text, sizeof text - 1, 0);
    if (n > 0) {
        text[n] = 0;
        char *nl = strchr(text, '\n');
        char *rest = nl ? nl + 1 : text + n;
        if (nl)
            *nl = 0;
        char *end;
        unsigned long v = strtoul(text, &end, 16);
        int release = !strcmp(text, "-");
        char out[8200];
        int len = 0;
        got = -3; /* a release, or an unreadable line: spent */
        if (!release && end != text && !*end && v <= 0xFFFF) {
            code[0] = (unsigned char)(v >> 8), code[1] = (unsigned char)v;
            got = 2;
            len = snprintf(out, sizeof out, "-\n");
        }
        len += snprintf(out + len, sizeof out - (size_t)len, "%s", rest);
        if (ftruncate(h->fd, 0) != 0 || NEXT(pwrite)(h->fd, out, (size_t)len, 0) != len)
            got = -1;
    }
    flock(h->fd, LOCK_UN);
    return n < 0 ? -1 : got;
}

static ssize_t rc_pread(struct handle *h, void *buf, size_t count, off_t pos)
{
    (void)pos;
    if (count < 2) {
        errno = EINVAL;
        return -1;
    }
    int nonblock = NEXT(fcntl)(h->fd, F_GETFL) & O_NONBLOCK;
    for (;;) {
        unsigned char code[2];
        ssize_t got = rc_take(h, code);
        if (got == 2) {
            memcpy(buf, code, 2);
            return 2;
        }
        if (got == -1)
            return -1;
        if (nonblock) {
            errno = EAGAIN;
            return -1;
        }
        struct timespec pause = {0, 20 * 1000000};
        nanosleep(&pause, NULL);
    }
}

static ssize_t rc_pwrite(struct handle *h, const void *buf, size_t count, off_t pos)
{
    (void)h, (void)buf, (void)count, (void)pos;
    errno = EINVAL;
    return -1;
}

/* Request 0 picks the code format; the new one (1) is the only one played. */
static int rc_ioctl(struct handle *h, unsigned long request, void *arg)
{
    (void)h;
    if (request == 0 && (uintptr_t)arg == 1)
        return 0;
    errno = EINVAL;
    return -1;
}

static const struct kind rc_kind = {rc_open, rc_pread, rc_pwrite, rc_ioctl, 0};

/* ---- video and audio switches ------------------------------------------- */

/* What the boot menu tells them is only recorded: av.log, a line per call; /dev/video's bytes in
 * video.mpv. */
static int av_open(struct handle *h, int flags)
{
    (void)h;
    return NEXT(open)("/dev/null", (flags & O_ACCMODE) | O_CLOEXEC);
}

static ssize_t av_pread(struct handle *h, void *buf, size_t count, off_t pos)
{
    (void)h, (void)buf, (void)count, (void)pos;
    errno = EINVAL;
    return -1;
}

static ssize_t av_pwrite(struct handle *h, const void *buf, size_t count, off_t pos)
{
    (void)pos;
    if (h->index != AV_VIDEO) {
        errno = EINVAL;
        return -1;
    }
    char line[64];
    int len = snprintf(line, sizeof line, "video write %zu\n", count);
    if (state_append("video.mpv", buf, count) != 0 || state_append("av.log", line, (size_t)len) != 0) {
        errno = EIO;
        return -1;
    }
    return (ssize_t)count;
}

/* The scart and encoder switches take a pointer to an int, the decoder's calls their value itself. */
static int av_ioctl(struct handle *h, unsigned long request, void *arg)
{
    long value = (long)(intptr_t)arg;
    if (h->index == AV_SAA || h->index == AV_AVS) {
        if (!arg) {
            errno = EFAULT;
            return -1;
        }
        value = *(int *)arg;
    }
    char line[96];
    int len = snprintf(line, sizeof line, "%s ioctl 0x%lx %ld\n", av_names[h->index], request, value);
    return state_append("av.log", line, (size_t)len) == 0 ? 0 : (errno = EIO, -1);
}

static const struct kind av_kind = {av_open, av_pread, av_pwrite, av_ioctl, 0};

/* ---- uploaded images ---------------------------------------------------- */

/* Marks a descriptor of an uploaded image opened for reading while image_read_error is set. */
static int watched(int fd, const char *path, int flags)
{
    if (fd < 0 || fd >= MAX_FDS || !path || (flags & O_ACCMODE) == O_WRONLY)
        return fd;
    for (size_t i = 0; i < sizeof image_paths / sizeof image_paths[0]; i++) {
        if (strcmp(path, image_paths[i]))
            continue;
        load_config();
        if (conf.image_read_error >= 0)
            image_fault[fd] = 1 + conf.image_read_error;
    }
    return fd;
}

/* Cuts a read of count bytes at pos short of the image's failing offset, or fails it with EIO from there
 * on; at the end of the file a read still finds the end. -1 when it fails. */
static int image_cut(int fd, off_t pos, size_t *count)
{
    if (fd < 0 || fd >= MAX_FDS || !image_fault[fd] || pos < 0)
        return 0;
    off_t from = (off_t)(image_fault[fd] - 1);
    struct stat st;
    if (NEXT(fstat)(fd, &st) == 0 && pos >= st.st_size)
        return 0;
    if (pos >= from) {
        errno = EIO;
        return -1;
    }
    if ((uint64_t)*count > (uint64_t)(from - pos))
        *count = (size_t)(from - pos);
    return 0;
}

/* ---- /proc/mtd ------------------------------------------------------------- */

/* The box's /proc/mtd as 2.4's mtdcore prints it, made from the configuration into a sealed memory file;
 * -2 without a configuration, so that the real path decides. */
/* A read-only descriptor holding text, at its start: what a /proc file the
 * box reads is made of. */
static int sealed_text(const char *name, const char *text, size_t len, int flags)
{
    int fd = memfd_create(name, MFD_ALLOW_SEALING | (flags & O_CLOEXEC ? MFD_CLOEXEC : 0));
    if (fd < 0)
        return -1;
    if (NEXT(write)(fd, text, len) != (ssize_t)len || NEXT(lseek)(fd, 0, SEEK_SET) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

static int proc_mtd_open(int flags)
{
    load_config();
    if (!conf.loaded)
        return -2;
    if ((flags & O_ACCMODE) != O_RDONLY) {
        errno = EACCES; /* r--r--r-- */
        return -1;
    }
    char text[64 + MAX_MTD * (40 + MTD_NAME_MAX)];
    int len = snprintf(text, sizeof text, "dev:    size   erasesize  name\n");
    for (int i = 0; i < MAX_MTD; i++)
        if (conf.mtd[i].present)
            len += snprintf(text + len, sizeof text - (size_t)len, "mtd%d: %8.8x %8.8x \"%s\"\n", i,
                            (unsigned)conf.mtd[i].size, (unsigned)conf.erasesize, conf.mtd[i].name);
    return sealed_text("mtd", text, (size_t)len, flags);
}

/* ---- /proc/mounts ---------------------------------------------------------- */

static int is_proc_mounts(const char *path)
{
    return path && (!strcmp(path, "/proc/mounts") || !strcmp(path, "/proc/self/mounts"));
}

/* The mount table as the receiver's kernel shows it: without the simulator's own mounts, and with the
 * file systems the box's mount binds from folders (JFFS2, NFS, squashfs 3.x) under their devices and types,
 * from the "mounts" file beside the configuration (lines "DIR DEVICE TYPE [OPTIONS ...]", options rw
 * unless given; the last line of a DIR counting). */
static int proc_mounts_open(int flags)
{
    load_config();
    if (!conf.loaded)
        return -2;
    if ((flags & O_ACCMODE) != O_RDONLY) {
        errno = EACCES;
        return -1;
    }
    static char real[1 << 18], table[1 << 16], out[1 << 18];
    size_t n_real = 0, n_table = 0, n_out = 0;
    ssize_t n;
    int fd = NEXT(open)("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    while (n_real < sizeof real - 1 && (n = NEXT(read)(fd, real + n_real, sizeof real - 1 - n_real)) > 0)
        n_real += (size_t)n;
    close(fd);
    real[n_real] = 0;
    char path[4200];
    snprintf(path, sizeof path, "%s", conf.path);
    char *slash = strrchr(path, '/');
    snprintf(slash ? slash + 1 : path, sizeof path - (size_t)(slash ? slash + 1 - path : 0), "mounts");
    fd = NEXT(open)(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        while (n_table < sizeof table - 1 && (n = NEXT(read)(fd, table + n_table, sizeof table - 1 - n_table)) > 0)
            n_table += (size_t)n;
        close(fd);
    }
    table[n_table] = 0;
    char *save, *line;
    for (line = strtok_r(real, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
        char dev[1024], dir[1024], type[64], opts[1024];
        if (sscanf(line, "%1023s %1023s %63s %1023s", dev, dir, type, opts) != 4)
            continue;
        if (!strcmp(dir, "/.boxsim") || !strncmp(dir, "/.boxsim/", 9) || !strcmp(dir, "/proc/bus") ||
            !strcmp(dir, "/proc/partitions"))
            continue;
        const char *dev_shown = dev, *type_shown = type, *opts_shown = opts;
        char t_dev[1024], t_dir[1024], t_type[64], t_opts[64], found_dev[1024], found_type[64], found_opts[64];
        int found = 0;
        const char *t = table;
        while (*t) {
            const char *end = strchr(t, '\n');
            size_t len = end ? (size_t)(end - t) : strlen(t);
            char row[2200];
            snprintf(row, sizeof row, "%.*s", (int)(len < sizeof row - 1 ? len : sizeof row - 1), t);
            int fields = sscanf(row, "%1023s %1023s %63s %63s", t_dir, t_dev, t_type, t_opts);
            if (fields >= 3 && !strcmp(t_dir, dir)) {
                snprintf(found_dev, sizeof found_dev, "%s", t_dev);
                snprintf(found_type, sizeof found_type, "%s", t_type);
                snprintf(found_opts, sizeof found_opts, "%s", fields == 4 ? t_opts : "rw");
                found = 1;
            }
            t += len + (end ? 1 : 0);
        }
        if (found)
            dev_shown = found_dev, type_shown = found_type, opts_shown = found_opts;
        int w = snprintf(out + n_out, sizeof out - n_out, "%s %s %s %s 0 0\n", dev_shown, dir, type_shown,
                         opts_shown);
        if (w < 0 || (size_t)w >= sizeof out - n_out)
            break;
        n_out += (size_t)w;
    }
    return sealed_text("mounts", out, n_out, flags);
}

/* ---- interposed calls ---------------------------------------------------- */

/* Returns -2 when path is no device of this box. */
static int device_open(const char *path, int flags)
{
    if (path && !strcmp(path, "/proc/mtd"))
        return proc_mtd_open(flags);
    if (is_proc_mounts(path))
        return proc_mounts_open(flags);
    if (!path || strncmp(path, "/dev/", 5))
        return -2;
    for (size_t i = 0; i < sizeof devices / sizeof devices[0]; i++) {
        if (strcmp(path, devices[i].path))
            continue;
        struct handle h = {.kind = devices[i].kind, .accmode = flags & O_ACCMODE, .index = devices[i].index};
        load_config();
        int fd = h.kind->open(&h, flags);
        if (fd >= MAX_FDS) {
            close(fd);
            errno = EMFILE;
            return -1;
        }
        if (fd >= 0) {
            h.fd = fd;
            handles[fd] = h;
        }
        return fd;
    }
    return -2;
}

static int passed(int fd)
{
    if (fd >= 0 && fd < MAX_FDS) {
        handles[fd].kind = NULL; /* the number may have been freed behind our back */
        image_fault[fd] = 0;
    }
    return fd;
}

#define MODE_ARG(flags, mode)                                                                                   \
    mode_t mode = 0;                                                                                            \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                                                                      \
        va_list ap;                                                                                             \
        va_start(ap, flags);                                                                                    \
        mode = va_arg(ap, mode_t);                                                                              \
        va_end(ap);                                                                                             \
    }

#define OPEN_WRAPPER(name, ...)                                                                                 \
    {                                                                                                           \
        int fd = device_open(path, flags);                                                                      \
        return fd != -2 ? fd : watched(passed(NEXT(name)(__VA_ARGS__)), path, flags);                           \
    }

int open(const char *path, int flags, ...)
{
    MODE_ARG(flags, mode)
    OPEN_WRAPPER(open, path, flags, mode)
}
int open64(const char *path, int flags, ...)
{
    MODE_ARG(flags, mode)
    OPEN_WRAPPER(open64, path, flags, mode)
}
int openat(int dirfd, const char *path, int flags, ...)
{
    MODE_ARG(flags, mode)
    OPEN_WRAPPER(openat, dirfd, path, flags, mode)
}
int openat64(int dirfd, const char *path, int flags, ...)
{
    MODE_ARG(flags, mode)
    OPEN_WRAPPER(openat64, dirfd, path, flags, mode)
}
int __open_2(const char *path, int flags) OPEN_WRAPPER(__open_2, path, flags)
int __open64_2(const char *path, int flags) OPEN_WRAPPER(__open64_2, path, flags)
int __openat_2(int dirfd, const char *path, int flags) OPEN_WRAPPER(__openat_2, dirfd, path, flags)
int __openat64_2(int dirfd, const char *path, int flags) OPEN_WRAPPER(__openat64_2, dirfd, path, flags)

/* stdio opens by the C library's own calls: /proc/mtd, a real memory file, is served to it too. The
 * flash devices are not, as stdio would read and write around the shim. */
#define FOPEN_WRAPPER(name)                                                                                     \
    FILE *name(const char *path, const char *mode)                                                              \
    {                                                                                                           \
        if (!path || (strcmp(path, "/proc/mtd") && !is_proc_mounts(path)))                                      \
            return NEXT(name)(path, mode);                                                                      \
        int write_mode = mode[0] != 'r' || strchr(mode, '+');                                                  \
        int open_flags = (write_mode ? O_RDWR : O_RDONLY) | (strchr(mode, 'e') ? O_CLOEXEC : 0);               \
        int fd = is_proc_mounts(path) ? proc_mounts_open(open_flags) : proc_mtd_open(open_flags);              \
        if (fd == -2)                                                                                           \
            return NEXT(name)(path, mode);                                                                      \
        FILE *f = fd >= 0 ? fdopen(fd, mode) : NULL;                                                            \
        if (fd >= 0 && !f)                                                                                      \
            close(fd);                                                                                          \
        return f;                                                                                               \
    }
FOPEN_WRAPPER(fopen)
FOPEN_WRAPPER(fopen64)

static ssize_t device_pread(struct handle *h, void *buf, size_t count, off_t pos)
{
    if (h->accmode == O_WRONLY || pos < 0) {
        errno = h->accmode == O_WRONLY ? EBADF : EINVAL;
        return -1;
    }
    return h->kind->pread(h, buf, count, pos);
}

static ssize_t device_pwrite(struct handle *h, const void *buf, size_t count, off_t pos)
{
    if (h->accmode == O_RDONLY || pos < 0) {
        errno = h->accmode == O_RDONLY ? EBADF : EINVAL;
        return -1;
    }
    return h->kind->pwrite(h, buf, count, pos);
}

static ssize_t moved(struct handle *h, ssize_t n)
{
    if (n > 0)
        h->pos += n;
    return n;
}

/* The position a read of an ordinary descriptor starts at, for the image fault. */
static off_t position(int fd)
{
    return fd >= 0 && fd < MAX_FDS && image_fault[fd] ? NEXT(lseek)(fd, 0, SEEK_CUR) : 0;
}

ssize_t read(int fd, void *buf, size_t count)
{
    struct handle *h = handle_of(fd);
    if (h)
        return moved(h, device_pread(h, buf, count, h->pos));
    return image_cut(fd, position(fd), &count) < 0 ? -1 : NEXT(read)(fd, buf, count);
}
ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen)
{
    struct handle *h = handle_of(fd);
    if (h && count > buflen)
        abort(); /* what the fortified original does */
    if (h)
        return read(fd, buf, count);
    return image_cut(fd, position(fd), &count) < 0 ? -1 : NEXT(__read_chk)(fd, buf, count, buflen);
}
ssize_t write(int fd, const void *buf, size_t count)
{
    struct handle *h = handle_of(fd);
    return h ? moved(h, device_pwrite(h, buf, count, h->pos)) : NEXT(write)(fd, buf, count);
}

#define PREAD_WRAPPER(name, off_type)                                                                           \
    ssize_t name(int fd, void *buf, size_t count, off_type pos)                                                 \
    {                                                                                                           \
        struct handle *h = handle_of(fd);                                                                       \
        if (h)                                                                                                  \
            return device_pread(h, buf, count, pos);                                                            \
        return image_cut(fd, pos, &count) < 0 ? -1 : NEXT(name)(fd, buf, count, pos);                          \
    }
#define PWRITE_WRAPPER(name, off_type)                                                                          \
    ssize_t name(int fd, const void *buf, size_t count, off_type pos)                                           \
    {                                                                                                           \
        struct handle *h = handle_of(fd);                                                                       \
        return h ? device_pwrite(h, buf, count, pos) : NEXT(name)(fd, buf, count, pos);                        \
    }
PREAD_WRAPPER(pread, off_t)
PREAD_WRAPPER(pread64, off64_t)
PWRITE_WRAPPER(pwrite, off_t)
PWRITE_WRAPPER(pwrite64, off64_t)

#define PREAD_CHK_WRAPPER(name, off_type)                                                                       \
    ssize_t name(int fd, void *buf, size_t count, off_type pos, size_t buflen)                                  \
    {                                                                                                           \
        struct handle *h = handle_of(fd);                                                                       \
        if (h && count > buflen)                                                                                \
            abort();                                                                                            \
        if (h)                                                                                                  \
            return device_pread(h, buf, count, pos);                                                            \
        return image_cut(fd, pos, &count) < 0 ? -1 : NEXT(name)(fd, buf, count, pos, buflen);                  \
    }
PREAD_CHK_WRAPPER(__pread_chk, off_t)
PREAD_CHK_WRAPPER(__pread64_chk, off64_t)

/* No sendfile from a flash device, as on 2.4, and none to one here, as the kernel would copy around the
 * shim; busybox falls back to read and write then. From an uploaded image the fault applies as to a read. */
#define SENDFILE_WRAPPER(name, off_type)                                                                        \
    ssize_t name(int out_fd, int in_fd, off_type *offset, size_t count)                                         \
    {                                                                                                           \
        if (handle_of(out_fd) || handle_of(in_fd)) {                                                            \
            errno = EINVAL;                                                                                     \
            return -1;                                                                                          \
        }                                                                                                       \
        if (image_cut(in_fd, offset ? (off_t)*offset : position(in_fd), &count) < 0)                            \
            return -1;                                                                                          \
        return NEXT(name)(out_fd, in_fd, offset, count);                                                        \
    }
SENDFILE_WRAPPER(sendfile, off_t)
SENDFILE_WRAPPER(sendfile64, off64_t)

static off_t device_lseek(struct handle *h, off_t offset, int whence)
{
    off_t size = h->size;
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? h->pos : whence == SEEK_END ? size : -1;
    off_t pos = offset > size || offset < -size ? -1 : base + offset;
    /* Like the MTD driver: only positions inside the device, its end included. */
    if (!h->kind->seekable || base < 0 || pos < 0 || pos > size) {
        errno = h->kind->seekable ? EINVAL : ESPIPE;
        return -1;
    }
    return h->pos = pos;
}

off_t lseek(int fd, off_t offset, int whence)
{
    struct handle *h = handle_of(fd);
    return h ? device_lseek(h, offset, whence) : NEXT(lseek)(fd, offset, whence);
}
off64_t lseek64(int fd, off64_t offset, int whence)
{
    struct handle *h = handle_of(fd);
    return h ? device_lseek(h, offset, whence) : NEXT(lseek64)(fd, offset, whence);
}

/* ---- loop devices -------------------------------------------------------- */

/* The machine's loop devices are shared with every other program on it: one
 * the box left unbound may have been taken by another meanwhile. A loop
 * device whose binding the box did not make looks unbound from inside (ENXIO),
 * as it would on a receiver, and is never changed or detached from here. */

#define LOOP_MAJOR 7

/* The line of loops for the device on fd as it is bound now, or "" when it is unbound. */
static int loop_binding(int fd, const struct stat *st, char *line, size_t size)
{
    struct loop_info64 info;
    if (NEXT(ioctl)(fd, LOOP_GET_STATUS64, &info) < 0)
        return -1;
    snprintf(line, size, "%u:%u %u:%u %llu", major(st->st_rdev), minor(st->st_rdev), major(info.lo_device),
             minor(info.lo_device), (unsigned long long)info.lo_inode);
    return 0;
}

/* Whether loops holds line; with drop, the line is taken out. */
static int loop_recorded(const char *line, int drop)
{
    char path[4200], text[8192], kept[8192];
    state_path(path, sizeof path, "loops");
    int fd = NEXT(open)(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n = NEXT(read)(fd, text, sizeof text - 1);
    close(fd);
    text[n > 0 ? n : 0] = 0;
    int found = 0;
    size_t k = 0;
    char *save, *row;
    for (row = strtok_r(text, "\n", &save); row; row = strtok_r(NULL, "\n", &save)) {
        if (!strcmp(row, line)) {
            found = 1;
            continue;
        }
        k += (size_t)snprintf(kept + k, sizeof kept - k, "%s\n", row);
        if (k >= sizeof kept)
            return found;
    }
    if (found && drop) {
        char tmp[4300];
        snprintf(tmp, sizeof tmp, "%s.%d", path, (int)getpid());
        fd = NEXT(open)(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            int ok = NEXT(write)(fd, kept, k) == (ssize_t)k;
            close(fd);
            if (!ok || rename(tmp, path) < 0)
                unlink(tmp);
        }
    }
    return found;
}

/* Whether a file system is mounted from the device rdev: in the real table, or bound by the box's mount
 * from what it unpacked (the "mounts" file, DEVICE in the second column). A receiver's kernel refuses to
 * detach a loop device in use; today's only defers it to the unmount. */
static int loop_mounted(dev_t rdev)
{
    static const struct { const char *file; int column; } tables[] = {{"/proc/self/mounts", 0}, {NULL, 1}};
    char path[4200], line[4200], field[2][1024];
    struct stat st;
    for (size_t t = 0; t < sizeof tables / sizeof tables[0]; t++) {
        if (tables[t].file)
            snprintf(path, sizeof path, "%s", tables[t].file);
        else
            state_path(path, sizeof path, "mounts");
        FILE *f = fopen(path, "re");
        if (!f)
            continue;
        int found = 0;
        while (!found && fgets(line, sizeof line, f))
            found = sscanf(line, "%1023s %1023s", field[0], field[1]) == 2 && field[tables[t].column][0] == '/' &&
                    stat(field[tables[t].column], &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == rdev;
        fclose(f);
        if (found)
            return 1;
    }
    return 0;
}

static int loop_ioctl(int fd, unsigned long request, void *arg)
{
    struct stat st;
    if (request < LOOP_SET_FD || request > LOOP_CONFIGURE || NEXT(fstat)(fd, &st) < 0 ||
        !S_ISBLK(st.st_mode) || major(st.st_rdev) != LOOP_MAJOR)
        return NEXT(ioctl)(fd, request, arg);
    load_config();
    if (!conf.loaded)
        return NEXT(ioctl)(fd, request, arg);
    char line[128];
    if (request == LOOP_SET_FD || request == LOOP_CONFIGURE) {
        int r = NEXT(ioctl)(fd, request, arg);
        if (r == 0 && loop_binding(fd, &st, line, sizeof line) == 0) {
            strcat(line, "\n");
            state_append("loops", line, strlen(line));
        }
        return r;
    }
    int bound = loop_binding(fd, &st, line, sizeof line) == 0;
    if (!bound || !loop_recorded(line, 0)) {
        errno = ENXIO;
        return -1;
    }
    if (request == LOOP_CLR_FD && loop_mounted(st.st_rdev)) {
        errno = EBUSY;
        return -1;
    }
    int r = NEXT(ioctl)(fd, request, arg);
    if (r == 0 && request == LOOP_CLR_FD) {
        loop_recorded(line, 1);
        /* The machine's kernel lets go of the backing file a moment after the last close; the box's
         * umount waits for it after a detach (see umount), as a receiver's kernel detaches at once. */
        char when[32];
        int n = snprintf(when, sizeof when, "%lld\n", (long long)time(NULL));
        int f = state_open("loop-detached", O_WRONLY | O_CREAT | O_TRUNC);
        if (f >= 0) {
            ssize_t w = NEXT(write)(f, when, (size_t)n); /* a time not written only makes umount wait less */
            (void)w;
            close(f);
        }
    }
    return r;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    struct handle *h = handle_of(fd);
    return h ? h->kind->ioctl(h, request, arg) : loop_ioctl(fd, request, arg);
}

int close(int fd)
{
    passed(fd);
    return NEXT(close)(fd);
}

/* A copy of a descriptor is the same device or image: busybox moves what it opened with dup2. The two
 * keep a position each, not a shared one. */
static int copied(int from, int to)
{
    if (to < 0 || to >= MAX_FDS || to == from)
        return to;
    passed(to);
    if (from >= 0 && from < MAX_FDS) {
        if (handles[from].kind) {
            handles[to] = handles[from];
            handles[to].fd = to;
        }
        image_fault[to] = image_fault[from];
    }
    return to;
}

int dup(int fd) { return copied(fd, NEXT(dup)(fd)); }
int dup2(int fd, int to) { return copied(fd, NEXT(dup2)(fd, to)); }
int dup3(int fd, int to, int flags) { return copied(fd, NEXT(dup3)(fd, to, flags)); }

#define FCNTL_WRAPPER(name)                                                                                     \
    int name(int fd, int cmd, ...)                                                                              \
    {                                                                                                           \
        va_list ap;                                                                                             \
        va_start(ap, cmd);                                                                                      \
        void *arg = va_arg(ap, void *);                                                                         \
        va_end(ap);                                                                                             \
        int rc = NEXT(name)(fd, cmd, arg);                                                                      \
        return cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC ? copied(fd, rc) : rc;                                  \
    }
FCNTL_WRAPPER(fcntl)
FCNTL_WRAPPER(fcntl64)

/* A flash device looks like the MTD driver's character node; fp0 is /dev/null's. */
#define FSTAT_WRAPPER(name, stat_type)                                                                          \
    int name(int fd, stat_type *st)                                                                             \
    {                                                                                                           \
        int rc = NEXT(name)(fd, st);                                                                            \
        struct handle *h = handle_of(fd);                                                                       \
        if (rc == 0 && h && h->kind == &mtd_kind) {                                                             \
            st->st_mode = S_IFCHR | (st->st_mode & 07777);                                                      \
            st->st_rdev = makedev(MTD_CHAR_MAJOR, h->index * 2);                                                \
            st->st_size = 0;                                                                                    \
            st->st_blocks = 0;                                                                                  \
        }                                                                                                       \
        return rc;                                                                                              \
    }
FSTAT_WRAPPER(fstat, struct stat)
FSTAT_WRAPPER(fstat64, struct stat64)

MMAP_WRAPPER(mmap, off_t)
MMAP_WRAPPER(mmap64, off64_t)
