/*
 * volfree PATH: prints the total, used and available space (KB) of the file
 * system holding PATH and the share in use, one per line. Prints nothing and
 * exits 255 when PATH can't be examined.
 */
#define _DEFAULT_SOURCE /* syscall() */
#include <stdint.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

/*
 * The kernel's own statfs record. musl's statfs() only asks statfs64, which
 * 2.4 kernels lack, so the program makes the original call itself. Its words
 * are longs on every Linux ABI we build for; the spare room absorbs the
 * fields older kernels lay out differently.
 */
struct kernel_statfs {
    unsigned long f_type, f_bsize, f_blocks, f_bfree, f_bavail, f_files, f_ffree;
    int f_fsid[2];
    unsigned long f_namelen, f_frsize, f_flags, f_spare[8];
};

/* 64 bits from the product to the printed number: blocks times block size passes 32 bits above 4 GiB,
 * and the count of KB above 2 TiB. */
static unsigned long long to_kb(uint64_t blocks, uint64_t block_size)
{
    return (blocks * block_size + 512) / 1024;
}

int main(int argc, char** argv)
{
    struct kernel_statfs st;

    if (argc < 2 || syscall(SYS_statfs, argv[1], &st) != 0)
        return -1;

    uint64_t used = (uint64_t)st.f_blocks - st.f_bfree;
    /* Reserved blocks stay out of the base: a volume whose available space is gone is 100% full. */
    uint64_t base = used + st.f_bavail;
    uint64_t percent = base ? (used * 100 + base / 2) / base : 0;

    printf("%llu\n%llu\n%llu\n%llu%%\n", to_kb(st.f_blocks, st.f_bsize), to_kb(used, st.f_bsize),
           to_kb(st.f_bavail, st.f_bsize), (unsigned long long)percent);
    return 0;
}
