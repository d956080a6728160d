/*
 * kxcp [-adfiPpRr] SOURCE DEST | SOURCE... DIRECTORY: copies files and trees
 * as a small cp does, and checks every regular file it copies: as many bytes
 * must arrive as the source's size promised, and a file whose first block is
 * all zero bytes is named on stdout ("*** DEST"), where the installation
 * script collects what a damaged image left empty. A failed item is reported
 * on stderr and the others are still copied. Exit status 0 when every item
 * was copied, 1 when any failed or the arguments are wrong, 255 when memory
 * runs out.
 */
#define _DEFAULT_SOURCE /* syscall(), mknod() */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#define PROGRAM_NAME "kxcp"
/* Data moves in large chunks (fewer system calls); the zero report looks at
 * the first block only, as it always has. */
#define CHUNK 65536
#define BLOCK 8192

enum { PRESERVE = 1, FOLLOW = 2, RECURSIVE = 4, FORCE = 8, INTERACTIVE = 16 };
static int flags = FOLLOW;
static mode_t saved_umask;
static char chunk[CHUNK]; /* file data, and a link's target while it is copied */

/* ---- Output ------------------------------------------------------------- */

/* Nothing is buffered, so stdout is always flushed before a message on stderr. */
static void put3(int fd, const char* a, const char* b, const char* c)
{
    struct iovec v[3] = {{(void*)a, strlen(a)}, {(void*)b, strlen(b)}, {(void*)c, strlen(c)}};
    while (writev(fd, v, 3) < 0 && errno == EINTR) {
    }
}

enum { PLAIN, WITH_ERRNO };

/* "kxcp: TEXT\n" or "kxcp: TEXT: WHY\n"; TEXT is format with each "%s" replaced by the next path. */
static void msg(int form, const char* format, const char* path1, const char* path2)
{
    const char* why = form == WITH_ERRNO ? strerror(errno) : NULL;
    const char* paths[2] = {path1, path2};
    struct iovec v[9] = {{PROGRAM_NAME ": ", sizeof PROGRAM_NAME + 1}};
    int n = 1, next = 0;
    for (const char* p = format; *p;) {
        const char* hole = strchr(p, '%'); /* each "%" starts "%s" */
        size_t len = hole ? (size_t)(hole - p) : strlen(p);
        v[n++] = (struct iovec){(void*)p, len};
        if (!hole)
            break;
        v[n++] = (struct iovec){(void*)paths[next], strlen(paths[next])};
        next++;
        p = hole + 2;
    }
    if (why) {
        v[n++] = (struct iovec){": ", 2};
        v[n++] = (struct iovec){(void*)why, strlen(why)};
    }
    v[n++] = (struct iovec){"\n", 1};
    while (writev(STDERR_FILENO, v, n) < 0 && errno == EINTR) {
    }
}

static __attribute__((noreturn)) void usage(int status)
{
    put3(status ? STDERR_FILENO : STDOUT_FILENO,
         "Usage: " PROGRAM_NAME " [-adfiPpRr] SOURCE DEST | SOURCE... DIRECTORY\n"
         "Copies SOURCE to DEST, or multiple SOURCE(s) to DIRECTORY.\n"
         "Performs an integrity check of the copied file(s).\n\n",
         "\t-a\tSame as -dpR\n\t-d,-P\tPreserves links\n\t-p\tPreserves file attributes if possible\n",
         "\t-f\tforce (implied; ignored) - always set\n\t-i\tinteractive, prompt before overwrite\n"
         "\t-R,-r\tCopies directories recursively\n\n");
    exit(status);
}

/* ---- Memory and paths --------------------------------------------------- */

static void* need(void* p)
{
    if (!p) {
        msg(PLAIN, "out of memory!", NULL, NULL);
        exit(255);
    }
    return p;
}

/* dir + "/" + name, without a second "/" when dir ends in one. */
static char* join(const char* dir, const char* name)
{
    size_t d = strlen(dir), n = strlen(name);
    char* path = need(malloc(d + n + 2));
    memcpy(path, dir, d);
    if (d > 0 && dir[d - 1] != '/')
        path[d++] = '/';
    memcpy(path + d, name, n + 1);
    return path;
}

/* ---- Reads, writes and the answer --------------------------------------- */

/* Fills buf up to n bytes: the count, below n only at the end of the file; -1 on an error. */
static ssize_t read_full(int fd, char* buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = read(fd, buf + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        done += (size_t)r;
    }
    return (ssize_t)done;
}

/* Writes n bytes: the count written, below n (errno set) only when a write failed or took nothing. */
static size_t write_full(int fd, const char* buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, buf + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;
            break;
        }
        done += (size_t)w;
    }
    return done;
}

/* One line from stdin, read a byte at a time so that the next prompt gets the next line. */
static int answer_is_yes(const char* dst)
{
    put3(STDERR_FILENO, PROGRAM_NAME ": overwrite `", dst, "'? ");
    char c = 0, first = 0;
    ssize_t r;
    while ((r = read(STDIN_FILENO, &c, 1)) != 0 && c != '\n') {
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            break;
        if (!first && c != ' ' && c != '\t')
            first = c;
    }
    return first == 'y' || first == 'Y';
}

/* ---- One regular file --------------------------------------------------- */

/*
 * Moves the data and checks it: 0, or -1 when the copy is not the file whose
 * size was taken before it was opened. A failed write fails the file even
 * when the count happens to come out right.
 */
static int move_data(int in, int out, const char* dst, off_t expected)
{
    off_t written = 0;
    int failed = 0;
    for (int first = 1;; first = 0) {
        ssize_t n = read_full(in, chunk, CHUNK);
        if (n < 0) {
            msg(WITH_ERRNO, "file corrupted! `%s'", dst, NULL);
            return -1;
        }
        if (first && n >= 2) {
            ssize_t i = 0, block = n < BLOCK ? n : BLOCK;
            while (i < block && chunk[i] == 0)
                i++;
            if (i == block)
                put3(STDOUT_FILENO, "*** ", dst, "\n");
        }
        size_t w = write_full(out, chunk, (size_t)n);
        written += (off_t)w;
        if (w < (size_t)n) {
            msg(WITH_ERRNO, "Write Error", NULL, NULL);
            if (written == 0)
                return -1;
            failed = -1;
            break;
        }
        if (n < CHUNK) /* the end of the file was read */
            break;
    }
    if (written != expected) {
        errno = EIO; /* no call failed: the file changed size while it was copied */
        msg(WITH_ERRNO, "file corrupted! `%s'", dst, NULL);
        return -1;
    }
    return failed;
}

/*
 * 0 copied, -1 failed in the copy, NOT_OPENED failed before the destination
 * was written (neither gets its status), 1 left alone at the user's word.
 */
enum { NOT_OPENED = -2 };

static int copy_file(const char* src, const char* dst, const struct stat* s, int exists)
{
    int in = open(src, O_RDONLY), out = -1;
    if (in < 0) {
        msg(WITH_ERRNO, "unable to open `%s'", src, NULL);
        return NOT_OPENED;
    }
    if (exists) {
        if ((flags & INTERACTIVE) && !answer_is_yes(dst)) {
            close(in);
            return 1;
        }
        out = open(dst, O_WRONLY | O_TRUNC);
        if (out < 0 && !(flags & FORCE)) {
            msg(WITH_ERRNO, "unable to open `%s'", dst, NULL);
            close(in);
            return NOT_OPENED;
        }
        if (out < 0 && unlink(dst) != 0) {
            msg(WITH_ERRNO, "unable to remove `%s'", dst, NULL);
            close(in);
            return NOT_OPENED;
        }
    }
    /* O_EXCL: the name was free a moment ago, and a link put there since is not written through. */
    if (out < 0 && (out = open(dst, O_WRONLY | O_CREAT | O_EXCL, s->st_mode & 07777)) < 0) {
        msg(WITH_ERRNO, "unable to open `%s'", dst, NULL);
        close(in);
        return NOT_OPENED;
    }
    int result = move_data(in, out, dst, s->st_size);
    /* close() is where a network file system reports a late write error. */
    if (close(out) != 0) {
        msg(WITH_ERRNO, "unable to close `%s'", dst, NULL);
        result = -1;
    }
    if (close(in) != 0) {
        msg(WITH_ERRNO, "unable to close `%s'", src, NULL);
        result = -1;
    }
    return result;
}

/* ---- Items -------------------------------------------------------------- */

static void preserve(const char* dst, const struct stat* s)
{
    /* The kernel's own utime record, two longs on every ABI we build for: 2.4 kernels have no utimes calls. */
    long times[2] = {(long)s->st_atime, (long)s->st_mtime};
    mode_t mode = s->st_mode & 07777;
    if (syscall(SYS_utime, dst, times) != 0)
        msg(WITH_ERRNO, "unable to preserve times of `%s'", dst, NULL);
    if (chown(dst, s->st_uid, s->st_gid) != 0) {
        msg(WITH_ERRNO, "unable to preserve ownership of `%s'", dst, NULL);
        mode &= ~(mode_t)(S_ISUID | S_ISGID); /* never set-ID for an owner the file did not have */
    }
    if (chmod(dst, mode) != 0)
        msg(WITH_ERRNO, "unable to preserve permissions of `%s'", dst, NULL);
}

/*
 * The directories being copied, innermost first. A source directory met
 * again is a loop of links; a destination met as a source is a copy inside
 * what it copies. Either would go on until the paths or the volume ran out.
 */
struct level
{
    dev_t src_dev, dst_dev;
    ino_t src_ino, dst_ino;
    const struct level* up;
};

static int copy_item(const char* src, const char* dst, const struct level* up);

/* Every entry of the directory src into dst: 0, or -1 when any failed. */
static int copy_entries(const char* src, const char* dst, const struct level* here)
{
    DIR* dir = opendir(src);
    if (!dir) {
        if (errno == ENOMEM)
            need(NULL);
        msg(WITH_ERRNO, "unable to open directory `%s'", src, NULL);
        return -1;
    }
    int failed = 0;
    struct dirent* e;
    while ((errno = 0, e = readdir(dir)) != NULL) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        char *from = join(src, e->d_name), *to = join(dst, e->d_name);
        failed |= copy_item(from, to, here) < 0;
        free(from);
        free(to);
    }
    /* A directory that can't be read to its end is not copied, whatever was copied of it. */
    if (errno != 0) {
        msg(WITH_ERRNO, "unable to open directory `%s'", src, NULL);
        failed = 1;
    }
    closedir(dir);
    return failed ? -1 : 0;
}

/* Copies src to dst: -1 failed (and said why), 0 copied, 1 left alone at the user's word. */
static int copy_item(const char* src, const char* dst, const struct level* up)
{
    struct stat s, d, through;
    if (((flags & FOLLOW) ? stat(src, &s) : lstat(src, &s)) != 0) {
        msg(WITH_ERRNO, "%s", src, NULL);
        return -1;
    }
    int exists = lstat(dst, &d) == 0;
    if (!exists && errno != ENOENT) {
        msg(WITH_ERRNO, "unable to stat `%s'", dst, NULL);
        return -1;
    }
    /* A destination that is a link to the source is the source too: writing it would empty the source. */
    if (exists && ((s.st_dev == d.st_dev && s.st_ino == d.st_ino) ||
                   (S_ISLNK(d.st_mode) && stat(dst, &through) == 0 && s.st_dev == through.st_dev &&
                    s.st_ino == through.st_ino))) {
        msg(PLAIN, "`%s' and `%s' are the same file", src, dst);
        return -1;
    }

    int result = 0;
    if (S_ISDIR(s.st_mode)) {
        if (!(flags & RECURSIVE)) {
            msg(PLAIN, "%s: omitting directory", src, NULL);
            return -1;
        }
        if (exists && !S_ISDIR(d.st_mode)) {
            msg(PLAIN, "`%s' is not a directory", dst, NULL);
            return -1;
        }
        for (const struct level* l = up; l; l = l->up) {
            if ((s.st_dev == l->src_dev && s.st_ino == l->src_ino) ||
                (s.st_dev == l->dst_dev && s.st_ino == l->dst_ino)) {
                msg(PLAIN, "cannot copy `%s' into itself", src, NULL);
                return -1;
            }
        }
        if (!exists) {
            /* Owner access while the entries go in, whatever the source's mode. */
            mode_t mode = (s.st_mode & 07777) & ((flags & PRESERVE) ? 07777 : ~saved_umask);
            umask(0);
            int made = mkdir(dst, mode | S_IRWXU);
            umask(saved_umask);
            if (made != 0) {
                msg(WITH_ERRNO, "cannot create directory `%s'", dst, NULL);
                return -1;
            }
        }
        if (!exists && lstat(dst, &d) != 0) {
            msg(WITH_ERRNO, "unable to stat `%s'", dst, NULL);
            return -1;
        }
        const struct level here = {s.st_dev, d.st_dev, s.st_ino, d.st_ino, up};
        result = copy_entries(src, dst, &here);
        if (!exists && chmod(dst, s.st_mode & 07777 & ~saved_umask) != 0) {
            msg(WITH_ERRNO, "unable to change permissions of `%s'", dst, NULL);
            result = -1;
        }
    } else if (S_ISREG(s.st_mode)) {
        result = copy_file(src, dst, &s, exists);
        if (result == NOT_OPENED)
            return -1;
    } else if (S_ISLNK(s.st_mode) || S_ISFIFO(s.st_mode) || S_ISCHR(s.st_mode) || S_ISBLK(s.st_mode) ||
               S_ISSOCK(s.st_mode)) {
        if (exists && !(flags & FORCE)) {
            put3(STDERR_FILENO, "`", dst, "' exists\n");
            return -1;
        }
        if (exists && unlink(dst) != 0) {
            msg(WITH_ERRNO, "unable to remove `%s'", dst, NULL);
            return -1;
        }
        if (S_ISLNK(s.st_mode)) {
            ssize_t n = readlink(src, chunk, CHUNK - 1);
            if (n == CHUNK - 1)
                errno = ENAMETOOLONG;
            if (n < 0 || n == CHUNK - 1 || (chunk[n] = 0, symlink(chunk, dst) != 0)) {
                msg(WITH_ERRNO, "cannot create symlink `%s'", dst, NULL);
                return -1;
            }
            /* A link's times can't be set on these kernels; its owner can. */
            if ((flags & PRESERVE) && lchown(dst, s.st_uid, s.st_gid) != 0)
                msg(WITH_ERRNO, "unable to preserve ownership of `%s'", dst, NULL);
            return 0;
        }
        if (S_ISFIFO(s.st_mode) ? mkfifo(dst, s.st_mode & 07777) != 0 : mknod(dst, s.st_mode, s.st_rdev) != 0) {
            msg(WITH_ERRNO, S_ISFIFO(s.st_mode) ? "cannot create fifo `%s'" : "unable to create `%s'", dst, NULL);
            return -1;
        }
    } else {
        msg(PLAIN, "internal error: unrecognized file type", NULL, NULL);
        return -1;
    }
    if ((flags & PRESERVE) && result != 1)
        preserve(dst, &s);
    return result;
}

/* ---- Main --------------------------------------------------------------- */

int main(int argc, char** argv)
{
    static const struct option no_long_options[] = {{0, 0, 0, 0}};
    int c;

    /* ---- Options ---- */
    while ((c = getopt_long(argc, argv, "pdRfiarP", no_long_options, NULL)) != -1) {
        switch (c) {
        case 'a': flags = (flags | PRESERVE | RECURSIVE) & ~FOLLOW; break;
        case 'p': flags |= PRESERVE; break;
        case 'd': case 'P': flags &= ~FOLLOW; break;
        case 'R': case 'r': flags |= RECURSIVE; break;
        case 'f': flags |= FORCE; break;
        case 'i': flags |= INTERACTIVE; break;
        default: usage(1);
        }
    }
    if (argc - optind < 2)
        usage(1);
    saved_umask = umask(0);
    umask(saved_umask);
    const char* target = argv[argc - 1];

    /* ---- SOURCE DEST: a copy named DEST, unless DEST is a directory to copy into ---- */
    if (argc - optind == 2) {
        const char* src = argv[optind];
        struct stat s, t;
        int have_src = ((flags & FOLLOW) ? stat(src, &s) : lstat(src, &s)) == 0;
        if (!have_src && errno != ENOENT) {
            msg(WITH_ERRNO, "unable to stat `%s'", src, NULL);
            return 1;
        }
        int have_target = stat(target, &t) == 0;
        if (!have_target && errno != ENOENT) {
            msg(WITH_ERRNO, "unable to stat `%s'", target, NULL);
            return 1;
        }
        int src_is_dir = have_src && S_ISDIR(s.st_mode), target_is_dir = have_target && S_ISDIR(t.st_mode);
        if ((!src_is_dir && !target_is_dir) || ((flags & RECURSIVE) && src_is_dir && !have_target))
            return copy_item(src, target, NULL) < 0;
    }

    /* ---- Each SOURCE into DIRECTORY, under its last name ---- */
    int status = 0;
    for (int i = optind; i < argc - 1; i++) {
        char* name = need(strdup(argv[i]));
        size_t len = strlen(name);
        while (len > 1 && name[len - 1] == '/')
            name[--len] = '\0';
        char* base = strrchr(name, '/');
        char* dst = *target ? join(target, base && base[1] ? base + 1 : name) : need(strdup(""));
        if (copy_item(argv[i], dst, NULL) < 0)
            status = 1;
        free(dst);
        free(name);
    }
    return status;
}
