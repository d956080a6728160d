/*
 * The Linux MTD character-device interface as the receivers' kernels (2.4.20,
 * 2.6.9) define it; the toolchain for the receiver carries no kernel headers.
 */
#ifndef RECEIVER_MTD_H
#define RECEIVER_MTD_H

#include <stdint.h>
#include <sys/ioctl.h>

struct mtd_info_user {
    uint8_t type;
    uint32_t flags;
    uint32_t size;      /* bytes of the whole device */
    uint32_t erasesize; /* bytes of one erase block */
    uint32_t writesize;
    uint32_t oobsize;
    uint64_t padding;
};

struct erase_info_user {
    uint32_t start;
    uint32_t length;
};

#define MEMGETINFO _IOR('M', 1, struct mtd_info_user)
#define MEMERASE _IOW('M', 2, struct erase_info_user)

#endif
