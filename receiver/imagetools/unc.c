/*
 * unc DIR IMAGE: unpacks the cramfs file system at the start of IMAGE into
 * DIR, which is made when it is missing: files (holes stay holes),
 * directories, symbolic links, device nodes, FIFOs and sockets, each with
 * its owner and mode. Either byte order; a firmware image carries more after
 * the file system (its squashfs part), so the end is the one the superblock
 * gives, and every offset is held against it.
 *
 * Status 0 and no output when everything was unpacked; 1 and one line on
 * stderr, "unc: WHAT: WHY", at the first fault of the image or of the
 * unpacking (what was unpacked until then stays). The image is outside
 * input: each entry is made by a name of one path element in a directory
 * that this run entered without following a link, so nothing is ever made
 * outside DIR.
 */
#define _DEFAULT_SOURCE /* mknod() */
#define PROGRAM_NAME "unc"
#include "tool.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <zlib.h>

#define MAGIC 0x28cd3d45u
#define SUPER_SIZE 76 /* superblock with the root's inode at its end */
#define ROOT_INODE 64
#define BLOCK 4096
#define MAX_PACKED (2 * BLOCK) /* zlib's worst case for a block is a few bytes over BLOCK */
#define PATH_ROOM 4096

/* Version 2 superblock, sorted entries, holes, and two flags about padding; the newer block pointers of Linux 4.15
 * are not for these receivers. */
#define KNOWN_FLAGS (0xffu | 0x100u | 0x200u | 0x400u)

struct inode
{
    uint32_t mode, uid, gid, size, name_len, offset; /* name_len and offset in bytes */
};

static int image = -1;
static const char* image_path;
static int big_endian;
static uint32_t fs_end;
static z_stream z;

static unsigned char packed[MAX_PACKED];
static unsigned char block[BLOCK];
/* Where the entry being unpacked goes, as messages name it. */
static char path[PATH_ROOM];
static size_t path_len;

/* ---- Messages ----------------------------------------------------------- */

/* "unc: WHAT: WHY" and status 1. A name's control characters are shown as "?": the reason stays one line. */
static __attribute__((noreturn)) void fail(const char* what, const char* why)
{
    static char shown[PATH_ROOM];
    size_t n = 0;
    for (; what[n] && n < sizeof shown - 1; n++)
        shown[n] = (unsigned char)what[n] < 0x20 || what[n] == 0x7f ? '?' : what[n];
    struct iovec v[5] = {{PROGRAM_NAME ": ", sizeof PROGRAM_NAME + 1}, {shown, n}, {": ", 2},
                         {(void*)why, strlen(why)}, {"\n", 1}};
    while (writev(STDERR_FILENO, v, 5) < 0 && errno == EINTR) {
    }
    exit(1);
}

static __attribute__((noreturn)) void fail_errno(const char* what)
{
    fail(what, strerror(errno));
}

/* ---- Reading the image --------------------------------------------------- */

static uint32_t word(const unsigned char* p)
{
    if (big_endian)
        return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

/* n bytes at offset at, all inside the file system, or the end of the run naming what. */
static void fetch(uint32_t at, void* buf, uint32_t n, const char* what)
{
    if (n > fs_end || at > fs_end - n)
        fail(what, "reaches past the end of the file system");
    for (uint32_t done = 0; done < n;) {
        ssize_t r = pread(image, (unsigned char*)buf + done, n - done, (off_t)at + done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            fail_errno(image_path);
        if (r == 0)
            fail(image_path, "cut short while it was read");
        done += (uint32_t)r;
    }
}

/* The compiler that made the image laid the bit fields out from the high bit on a big-endian machine and from the
 * low bit on a little-endian one; the image keeps that layout along with the byte order. */
static void decode(const unsigned char* p, struct inode* in)
{
    uint32_t a = word(p), b = word(p + 4), c = word(p + 8);
    if (big_endian) {
        *in = (struct inode){a >> 16, a & 0xffff, b & 0xff, b >> 8, (c >> 26) * 4, (c & 0x3ffffff) * 4};
    } else {
        *in = (struct inode){a & 0xffff, a >> 16, b >> 24, b & 0xffffff, (c & 0x3f) * 4, (c >> 6) * 4};
    }
}

/*
 * Block i of a file whose data starts at in->offset with its table of block
 * ends; *start is where the block begins and moves on to its end. The
 * block's length in the file; its bytes in block[], unless it is a hole
 * (its start equal to its end), which reads as zero bytes.
 */
static uint32_t data_block(const struct inode* in, uint32_t i, uint32_t* start, int* hole)
{
    uint32_t want = in->size - i * BLOCK < BLOCK ? in->size - i * BLOCK : BLOCK;
    unsigned char p[4];
    fetch(in->offset + 4 * i, p, 4, path);
    uint32_t end = word(p);
    if (end < *start || end - *start > MAX_PACKED)
        fail(path, "damaged block table");
    uint32_t packed_len = end - *start;
    fetch(*start, packed, packed_len, path);
    *start = end;
    *hole = packed_len == 0;
    if (*hole) {
        memset(block, 0, want);
        return want;
    }
    inflateReset(&z);
    z.next_in = packed;
    z.avail_in = packed_len;
    z.next_out = block;
    z.avail_out = BLOCK;
    int rc = inflate(&z, Z_FINISH);
    if (rc != Z_STREAM_END || z.total_out != want)
        fail(path, rc == Z_DATA_ERROR && z.msg ? z.msg : "damaged compressed data");
    return want;
}

/* ---- Making the entries ------------------------------------------------- */

/* The regular file's content into fd: holes are skipped over, so the file is sparse where the image's was. */
static void write_content(const struct inode* in, int fd)
{
    uint32_t blocks = in->size / BLOCK + (in->size % BLOCK != 0);
    uint32_t start = in->offset + 4 * blocks;
    int hole = 0;
    for (uint32_t i = 0; i < blocks; i++) {
        uint32_t n = data_block(in, i, &start, &hole);
        if (hole ? lseek(fd, n, SEEK_CUR) < 0 : write_full(fd, block, n) < 0)
            fail_errno(path);
    }
    /* A hole at the end is only a size. */
    if (hole && ftruncate(fd, (off_t)in->size) != 0)
        fail_errno(path);
}

static void unpack_entry(const struct inode* in, const char* name, uint32_t at);

/*
 * The entries of directory dir, whose inode is at offset at, into the current
 * working directory, whose descriptor is here. Its entries must lie behind
 * its inode, as every cramfs writer puts them: the offsets grow along every
 * path, so a damaged image can't lead round in a circle.
 */
static void unpack_entries(const struct inode* dir, uint32_t at, int here)
{
    if (dir->size == 0)
        return;
    if (dir->offset <= at)
        fail(path, "damaged directory: its entries come before it");
    uint32_t end = dir->offset + dir->size; /* both below 2^28: no overflow */
    size_t dir_len = path_len;
    for (uint32_t pos = dir->offset; pos < end;) {
        unsigned char raw[12 + 63 * 4 + 1];
        struct inode in;
        fetch(pos, raw, 12, path);
        decode(raw, &in);
        if (in.name_len == 0 || end - pos < 12 + in.name_len)
            fail(path, "damaged directory entry");
        fetch(pos + 12, raw + 12, in.name_len, path);
        raw[12 + in.name_len] = '\0';
        const char* name = (const char*)raw + 12;

        size_t name_len = strlen(name);
        if (dir_len + 1 + name_len >= sizeof path)
            fail(path, strerror(ENAMETOOLONG));
        path[dir_len] = '/';
        memcpy(path + dir_len + 1, name, name_len + 1);
        path_len = dir_len + 1 + name_len;
        /* One path element each: nothing may climb out of the directory. */
        if (name_len == 0 || strchr(name, '/') || !strcmp(name, ".") || !strcmp(name, ".."))
            fail(path, "not allowed as a name");

        unpack_entry(&in, name, pos);
        if (fchdir(here) != 0)
            fail_errno(path);
        pos += 12 + in.name_len;
    }
    path[dir_len] = '\0';
    path_len = dir_len;
}

/* One entry, made in the current directory as name; owner and mode after the content. */
static void unpack_entry(const struct inode* in, const char* name, uint32_t at)
{
    mode_t mode = in->mode & 07777;
    switch (in->mode & S_IFMT) {
    case S_IFDIR: {
        /* Owner access while the entries go in; a directory already there is entered, never a link. */
        if (mkdir(name, 0700) != 0 && errno != EEXIST)
            fail_errno(path);
        int fd = open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0 || fchdir(fd) != 0)
            fail_errno(path);
        unpack_entries(in, at, fd);
        if (fchown(fd, in->uid, in->gid) != 0 || fchmod(fd, mode) != 0 || close(fd) != 0)
            fail_errno(path);
        return;
    }
    case S_IFREG: {
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0)
            fail_errno(path);
        write_content(in, fd);
        /* chown clears set-ID bits, so the mode comes last; close is where a late write error shows. */
        if (fchown(fd, in->uid, in->gid) != 0 || fchmod(fd, mode) != 0 || close(fd) != 0)
            fail_errno(path);
        return;
    }
    case S_IFLNK: {
        if (in->size == 0 || in->size >= BLOCK)
            fail(path, "damaged link target");
        uint32_t start = in->offset + 4;
        int hole;
        block[data_block(in, 0, &start, &hole)] = '\0';
        if (strlen((const char*)block) != in->size) /* a zero byte, or a hole */
            fail(path, "damaged link target");
        if (symlink((const char*)block, name) != 0 || lchown(name, in->uid, in->gid) != 0)
            fail_errno(path);
        return;
    }
    case S_IFCHR:
    case S_IFBLK:
    case S_IFIFO:
    case S_IFSOCK:
        /* A node's size field holds its device number. */
        if (mknod(name, (in->mode & S_IFMT) | 0600, (dev_t)in->size) != 0 || lchown(name, in->uid, in->gid) != 0 ||
            chmod(name, mode) != 0)
            fail_errno(path);
        return;
    default:
        fail(path, "unknown file type");
    }
}

/* ---- Main --------------------------------------------------------------- */

int main(int argc, char** argv)
{
    if (argc != 3) {
        complain("Usage: " PROGRAM_NAME " DIR IMAGE\n"
                 "Unpacks the cramfs file system at the start of IMAGE into DIR.\n");
        return 1;
    }
    const char* dir = argv[1];
    image_path = argv[2];

    /* ---- The superblock, in the byte order its magic number shows ---- */
    image = open(image_path, O_RDONLY);
    if (image < 0)
        fail_errno(image_path);
    off_t file_size = lseek(image, 0, SEEK_END);
    if (file_size < 0)
        fail_errno(image_path);
    unsigned char super[SUPER_SIZE];
    if (file_size < SUPER_SIZE)
        fail(image_path, "not a cramfs image");
    fs_end = SUPER_SIZE;
    fetch(0, super, SUPER_SIZE, image_path);
    big_endian = super[0] == (MAGIC >> 24);
    if (word(super) != MAGIC || memcmp(super + 16, "Compressed ROMFS", 16) != 0)
        fail(image_path, "not a cramfs image");
    fs_end = word(super + 4);
    uint32_t flags = word(super + 8);
    if (fs_end < SUPER_SIZE)
        fail(image_path, "damaged superblock: file system smaller than its superblock");
    if (fs_end > file_size) {
        struct line why = {0, ""};
        line_dec(line_add(&why, "cut short: the file system has "), fs_end, 0);
        line_dec(line_add(&why, " bytes, the file "), (uint32_t)(file_size < UINT32_MAX ? file_size : UINT32_MAX), 0);
        fail(image_path, why.text);
    }
    if (flags & ~KNOWN_FLAGS) {
        struct line why = {0, ""};
        fail(image_path, line_hex(line_add(&why, "unsupported feature flags "), flags)->text);
    }
    struct inode root;
    decode(super + ROOT_INODE, &root);
    if ((root.mode & S_IFMT) != S_IFDIR)
        fail(image_path, "damaged superblock: the root is no directory");
    if (inflateInit(&z) != Z_OK)
        fail(image_path, strerror(ENOMEM));

    /* ---- DIR: made when missing, entered as it is ---- */
    umask(0);
    if (mkdir(dir, 0700) != 0 && errno != EEXIST)
        fail_errno(dir);
    int top = open(dir, O_RDONLY | O_DIRECTORY);
    if (top < 0 || fchdir(top) != 0)
        fail_errno(dir);
    if (strlen(dir) >= sizeof path)
        fail(dir, strerror(ENAMETOOLONG));
    path_len = strlen(dir);
    memcpy(path, dir, path_len + 1);

    /* ---- The tree, then the root's own owner and mode ---- */
    unpack_entries(&root, ROOT_INODE, top);
    if (fchown(top, root.uid, root.gid) != 0 || fchmod(top, root.mode & 07777) != 0)
        fail_errno(dir);
    return 0;
}
