/*
 * The boot menu's drawing, input and configuration, as the program and the
 * desktop program's preview and tests use them.
 */
#ifndef KXPRO_H
#define KXPRO_H

#include <stdint.h>

#define KX_WIDTH 720
#define KX_HEIGHT 576
#define KX_NAME_MAX 27
/* Entry 0 (the flash) and up to 98 images. */
#define KX_ENTRIES 99
#define KX_NO_KEY 238
#define KX_WAITING 255
#define KX_TIMEOUT 254

struct kx_config {
    char version[12];
    char default_image[32];
    int menu_off, logo_off;
    char nfs_path[132];
    char nfs_server[20];
    char receiver_ip[20];
};

struct kx_menu {
    char entries[KX_ENTRIES][KX_NAME_MAX + 1];
    int count, default_entry, cf_end, usb_end, hdd_end;
};

/* Drawing onto a screen of KX_HEIGHT rows of line_length bytes. */
void kx_attach_screen(unsigned char* memory, uint32_t line_length);
void kx_reset_palette(void);
void kx_set_colour(int index, int r, int g, int b);
int kx_apply_palette(void);
/* Channel 0 red, 1 green, 2 blue, 3 transparency: 256 values each. */
const uint16_t* kx_palette(int channel);
void kx_fill_rect(int x, int y, int w, int h, int colour);
void kx_clear_screen(void);
void kx_frame_rect(int x, int y, int w, int h, int colour);
void kx_save_rect(int x, int y, int w, int h, unsigned char* buffer);
void kx_blit(int x, int y, int w, int h, const unsigned char* pixels, int twice);
int kx_draw_text(int x, int y, int height, const char* text, int colour, int background);
void kx_show_message(const char* text, int colour);

/* Input: codes from the remote control's descriptor (-1: none). */
int kx_translate(uint16_t code);
void kx_use_remote(int fd);
int kx_wait_key(int ticks, int wanted);
/* The pause key's dissolve: its first steps (64 in all), each clearing one
 * pixel of every 8 x 8 tile, or bringing it back from saved (a copy of the
 * whole screen memory). */
void kx_dissolve(int steps, const unsigned char* saved);

/* The colours the screen opens with. */
void kx_screen_colours(void);
/* The menu: its colours and first frame, the device label of an entry
 * (over the label background the frame saved), and the whole interaction. */
void kx_device_label(const struct kx_menu* m, int entry, const unsigned char* label_bg);
void kx_menu_colours(void);
void kx_menu_frame(const struct kx_menu* m, int* first, int* row, unsigned char* label_bg);
int kx_run_menu(const struct kx_menu* m, int* no_logo);

void kx_default_config(struct kx_config* c);
void kx_read_config(const char* path, struct kx_config* c);
int kx_write_config(const char* path, const struct kx_config* c, const char* chosen);
int kx_valid_ip(const char* s);
int kx_valid_export(const char* s);
/* Adds the names listed in the file as entries; 0 when it can't be opened. */
int kx_add_listing(struct kx_menu* m, const char* listing, const char* default_image, int* found);

#endif
