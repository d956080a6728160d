/*
 * halver IMAGE: cuts a DM7020 .nfi firmware image into its two JFFS2 file
 * systems, "bootsplit.tmp" and "rootsplit.tmp" in the current folder, without
 * the flash pages' spare bytes, so that the NFI installer can loop-mount them.
 * The installer stops on any status but 0.
 *
 * The image, every length 32-bit big-endian and followed by what it counts:
 * the total length, the first section, the second stage, the boot part and
 * the root part. A part is flash pages of 512 data and 16 spare bytes.
 *
 * Status 1 on any failure, with one line on stderr; the output files of a
 * failed run are removed, so that a half-written part is never mounted.
 */
#define PROGRAM_NAME "halver"
#include "tool.h"

#define PAGE 528
#define PAGE_DATA 512
#define CHUNK_PAGES 16 /* pages per read: one read per page is slow on a receiver */

static unsigned char in[CHUNK_PAGES * PAGE];
static unsigned char out[CHUNK_PAGES * PAGE_DATA];

/* The outputs this run opened: a failed run takes them away again. */
static const char* written[2];

/* "halver: TEXT" and, if there is one, ": WHY", as perror prints; then status 1. */
static __attribute__((noreturn)) void fail(const char* text, const char* why)
{
    struct line l = {0, ""};
    line_add(line_add(&l, PROGRAM_NAME ": "), text);
    if (why)
        line_add(line_add(&l, ": "), why);
    complain(line_end(&l)->text);
    for (int i = 0; i < 2; i++)
        if (written[i])
            unlink(written[i]);
    exit(1);
}

/* n bytes of the image, or the end of the run: a short image is a damaged one. */
static void read_image(int fd, void* buf, size_t n, const char* where)
{
    ssize_t got = read_full(fd, buf, n);
    if (got < 0)
        fail("Can't read input image", strerror(errno));
    if ((size_t)got < n)
        fail("Input image ends early", where);
}

static uint32_t read_length(int fd, const char* where)
{
    unsigned char b[4];
    read_image(fd, b, sizeof b, where);
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

/*
 * Copies the part that comes next in the image into path, 512 data bytes of
 * each page. A last page shorter than a whole one gives the data bytes it
 * has and nothing more; the part never reads beyond its own length.
 */
static void split_part(int image, const char* path, int slot, const char* open_error, const char* where)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666); /* a longer stale file must not keep its tail */
    if (fd < 0)
        fail(open_error, strerror(errno));
    written[slot] = path;

    uint32_t rest = read_length(image, where);
    while (rest > 0) {
        size_t n = rest < sizeof in ? rest : sizeof in;
        read_image(image, in, n, where);
        size_t kept = 0;
        for (size_t page = 0; page < n; page += PAGE) {
            size_t data = n - page < PAGE_DATA ? n - page : PAGE_DATA;
            memcpy(out + kept, in + page, data);
            kept += data;
        }
        if (write_full(fd, out, kept) < 0)
            fail(slot == 0 ? "Can't write boot output file" : "Can't write root output file", strerror(errno));
        rest -= (uint32_t)n;
    }
    if (close(fd) != 0) /* where a late write error shows */
        fail(slot == 0 ? "Can't write boot output file" : "Can't write root output file", strerror(errno));
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        complain(PROGRAM_NAME " - DM7020 NFI splitter, 2026-12-13\nUsage: " PROGRAM_NAME " image\n");
        return 1;
    }

    int image = open(argv[1], O_RDONLY);
    if (image < 0)
        fail("Can't open input image", strerror(errno));

    /* ---- Pass over the first section and the second stage ----------------- */
    read_length(image, "in its total length");
    /* Read in pieces: a damaged length must not decide how much memory is asked for. */
    for (uint32_t rest = read_length(image, "in the first section"); rest > 0;) {
        size_t n = rest < sizeof in ? rest : sizeof in;
        read_image(image, in, n, "in the first section");
        rest -= (uint32_t)n;
    }
    uint32_t second_stage = read_length(image, "in the second stage");
    if (lseek(image, (off_t)second_stage, SEEK_CUR) < 0)
        fail("Can't read input image", strerror(errno));

    /* ---- The two parts, one after the other -------------------------------- */
    split_part(image, "bootsplit.tmp", 0, "Can't open boot output file", "in the boot part");
    split_part(image, "rootsplit.tmp", 1, "Can't open root output file", "in the root part");
    close(image);
    return 0;
}
