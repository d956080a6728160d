/*
 * The Linux framebuffer interface as the receivers' kernels define it, the
 * parts the boot menu uses; the toolchain for the receiver carries no kernel
 * headers.
 */
#ifndef RECEIVER_FB_H
#define RECEIVER_FB_H

#include <stdint.h>

struct fb_var_screeninfo {
    uint32_t xres, yres, xres_virtual, yres_virtual, xoffset, yoffset, bits_per_pixel, grayscale;
    uint32_t rest[32]; /* colour fields, timings, flags: passed back as read */
};

struct fb_fix_screeninfo {
    char id[16];
    unsigned long smem_start;
    uint32_t smem_len, type, type_aux, visual;
    uint16_t xpanstep, ypanstep, ywrapstep;
    uint32_t line_length;
    unsigned long mmio_start;
    uint32_t mmio_len, accel;
    uint16_t capabilities, reserved[2];
};

struct fb_cmap {
    uint32_t start, len;
    uint16_t *red, *green, *blue, *transp;
};

#define FBIOGET_VSCREENINFO 0x4600
#define FBIOPUT_VSCREENINFO 0x4601
#define FBIOGET_FSCREENINFO 0x4602
#define FBIOPUTCMAP 0x4605

#endif
