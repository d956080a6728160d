/*
 * kxpro: the boot menu. Runs once at every power-on, before the flash
 * firmware's own user interface: mounts the attached storage, lists the
 * images installed there, lets the user choose one on the TV with the remote
 * control, records the choice in kxpro.cfg and leaves /tmp/kxp, a launcher
 * that starts the chosen image with chroot. Exit status 0: boot the flash
 * firmware; 255: run /tmp/kxp.
 *
 * Built with KXPRO_NO_MAIN, the drawing and the menu serve the desktop
 * program's preview and the tests on a framebuffer in memory.
 */
#define _DEFAULT_SOURCE
#include "fb.h"
#include "kxfont.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>

#include "kxpro.h"

/* ---- Screen ------------------------------------------------------------------ */

#define CELL 132
/* The slot of kx_font_index whose glyph is drawn for any character whose own slot is 0. */
#define SUBSTITUTE 127

/* The framebuffer device's descriptor; -1 while none is open, as with memory from
   kx_attach_screen, and kx_apply_palette then sends nothing and returns 0. */
static int fb_fd = -1;
/* Either the device memory mapped by fb_open or memory handed in by kx_attach_screen: one byte per
   pixel, each a palette index. */
static unsigned char* fb_mem;
/* fb_len bounds the dissolve's writes; fb_line is the byte distance between rows, which may be
   more than KX_WIDTH. */
static uint32_t fb_len, fb_line;
/* The device mode found at open, put back by fb_close. */
static struct fb_var_screeninfo fb_saved;
/* Four 16-bit channels of 256 entries, in the order FBIOPUTCMAP takes them; kx_set_colour shifts
   8-bit values up, so 210 is stored as 0xD200. */
static uint16_t pal_r[256], pal_g[256], pal_b[256], pal_t[256];

void kx_attach_screen(unsigned char* memory, uint32_t line_length)
{
    /* The memory stays the caller's; fb_fd is left as it is. */
    fb_mem = memory;
    fb_line = line_length;
    /* Taken as exactly KX_HEIGHT rows, which is the limit the dissolve writes within. */
    fb_len = line_length * KX_HEIGHT;
}

const uint16_t* kx_palette(int channel)
{
    /* Channels 0, 1 and 2 give red, green and blue; any other value gives the transparency array. */
    return channel == 0 ? pal_r : channel == 1 ? pal_g : channel == 2 ? pal_b : pal_t;
}

void kx_set_colour(int index, int r, int g, int b)
{
    pal_r[index] = (uint16_t)(r << 8);
    pal_g[index] = (uint16_t)(g << 8);
    pal_b[index] = (uint16_t)(b << 8);
    /* Index 0 alone keeps the full transparency value that kx_reset_palette gives every index;
       fb_close fills the screen with index 0 before handing it back. */
    pal_t[index] = index == 0 ? 0xFFFF : 0;
}

void kx_reset_palette(void)
{
    for (int i = 0; i < 256; i++) {
        /* Every index starts as grey 0x6464 with full transparency until kx_set_colour overrides
           it. */
        pal_r[i] = pal_g[i] = pal_b[i] = 0x6464;
        pal_t[i] = 0xFFFF;
    }
}

int kx_apply_palette(void)
{
    /* Without a device the palette lives only in the arrays, which the preview reads through
       kx_palette. */
    if (fb_fd < 0)
        return 0;
    /* Start 0 and length 256: the whole palette goes in one call. */
    struct fb_cmap map = {0, 256, pal_r, pal_g, pal_b, pal_t};
    return ioctl(fb_fd, FBIOPUTCMAP, &map);
}

static void put_pixel(int x, int y, int colour)
{
    /* Off-screen points are dropped, so callers may draw shapes that run past the edges. */
    if (x < 0 || y < 0 || x >= KX_WIDTH || y >= KX_HEIGHT)
        return;
    /* Row y starts at y * fb_line, not at y * KX_WIDTH. */
    fb_mem[(uint32_t)y * fb_line + (uint32_t)x] = (unsigned char)colour;
}

void kx_fill_rect(int x, int y, int w, int h, int colour)
{
    /* A zero or negative w or h draws nothing, and put_pixel clips whatever lies outside the
       screen. */
    for (int row = y; row < y + h; row++)
        for (int col = x; col < x + w; col++)
            put_pixel(col, row, colour);
}

void kx_clear_screen(void)
{
    /* After kx_screen_colours, index 1 is black with no transparency. */
    kx_fill_rect(0, 0, KX_WIDTH, KX_HEIGHT, 1);
}

void kx_frame_rect(int x, int y, int w, int h, int colour)
{
    /* The edges lie at x and x + w and at y and y + h, so kx_frame_rect(650, 50, 20, 460, 128)
       reaches columns 650 to 670 and rows 50 to 510. */
    for (int col = x; col < x + w; col++) {
        put_pixel(col, y, colour);
        put_pixel(col, y + h, colour);
    }
    for (int row = y; row < y + h; row++) {
        put_pixel(x, row, colour);
        put_pixel(x + w, row, colour);
    }
}

void kx_save_rect(int x, int y, int w, int h, unsigned char* buffer)
{
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++) {
            /* Points right of or below the screen read as 0; the buffer is row-major with w bytes
               per row, the layout kx_blit takes back. */
            int sx = x + col, sy = y + row;
            buffer[row * w + col] = sx < KX_WIDTH && sy < KX_HEIGHT ? fb_mem[(uint32_t)sy * fb_line + (uint32_t)sx] : 0;
        }
}

void kx_blit(int x, int y, int w, int h, const unsigned char* pixels, int twice)
{
    /* With twice set, each source pixel becomes a 2 x 2 block, so a w x h image covers 2w x 2h. */
    int scale = twice ? 2 : 1;
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++) {
            unsigned char p = pixels[row * w + col];
            /* Index 0 is left out, so it never overwrites what lies below. */
            if (p == 0)
                continue;
            for (int dy = 0; dy < scale; dy++)
                for (int dx = 0; dx < scale; dx++) {
                    int px = x + col * scale + dx, py = y + row * scale + dy;
                    /* Nothing is drawn at column 688 or right of it, nor below the screen. */
                    if (px < 688 && py < KX_HEIGHT)
                        put_pixel(px, py, p);
                }
        }
}

/* The glyph of a character; the substitute box for one the font lacks. */
static uint32_t glyph_of(unsigned char c)
{
    /* An entry of 0 means the font has no glyph for the character. */
    uint32_t at = kx_font_index[c];
    return at ? at : kx_font_index[SUBSTITUTE];
}

/* Text whose columns from x = right on are left out. */
static int draw_text(int x, int y, int height, const char* text, int colour, int background, int right)
{
    /* A zero or negative height, or a null or empty text, draws nothing and returns 0. */
    if (height <= 0 || !text || !*text)
        return 0;
    /* Design units drawn at this height: the same mask for cells and columns. */
    unsigned char marked[CELL];
    memset(marked, 0, sizeof marked);
    /* Each of the height rows maps to design unit k * 132 / height. At height 68 this marks 68 of
       the 132 units, about every second one. The same mask picks which glyph columns are drawn, so
       the width shrinks in the same ratio. */
    for (int k = 0; k < height; k++)
        marked[(k * CELL) / height] = 1;

    int drawn = 0;
    /* Characters follow one another: drawn carries the x position across glyphs. */
    for (const unsigned char* c = (const unsigned char*)text; *c; c++) {
        uint32_t at = glyph_of(*c);
        unsigned char pattern[CELL];
        memset(pattern, 0, sizeof pattern);
        int column = 0;
        /* Commands below 0x80 are a run's start, followed by its length byte, and switch cells of
           pattern on. A command of 0x80 or above draws pattern for as many columns as its low six
           bits give. */
        while (at < KX_GLYPH_BYTES) {
            unsigned char command = kx_font_glyphs[at++];
            if (command < 0x80) {
                /* A start with no length byte left ends the glyph. */
                if (at >= KX_GLYPH_BYTES)
                    break;
                int start = command, length = kx_font_glyphs[at++];
                /* Runs are clipped at the top of the cell. */
                for (int cell = start; cell < start + length && cell < CELL; cell++)
                    pattern[cell] = 1;
                continue;
            }
            /* column counts design columns across the glyph; only marked ones become screen
               columns. */
            for (int repeat = command & 0x3F; repeat > 0; repeat--, column++) {
                if (column >= CELL || !marked[column])
                    continue;
                /* Cells count upward from the bottom, so drawing starts at row y + height - 1 and
                   climbs one row per marked cell. */
                int row = y + height - 1;
                /* Once x + drawn reaches right no more pixels are put, yet drawn still counts the
                   column. */
                for (int cell = 0; cell < CELL && x + drawn < right; cell++) {
                    if (!marked[cell])
                        continue;
                    /* A background of 0 leaves unset cells as they are; any other index paints
                       them. */
                    if (pattern[cell])
                        put_pixel(x + drawn, row, colour);
                    else if (background)
                        put_pixel(x + drawn, row, background);
                    row--;
                }
                drawn++;
            }
            /* Each column command ends its pattern, so the next columns' runs start from nothing. */
            memset(pattern, 0, sizeof pattern);
            /* 0xC0 with a repeat above 0 ends the glyph; commands 0x80 to 0xBF go on with further
               columns. */
            if (command > 0xC0)
                break;
        }
    }
    /* The width in screen columns, cut ones included. */
    return drawn;
}

int kx_draw_text(int x, int y, int height, const char* text, int colour, int background)
{
    /* Only the screen's right edge cuts the text. */
    return draw_text(x, y, height, text, colour, background, KX_WIDTH);
}

void kx_show_message(const char* text, int colour)
{
    /* A fixed place and height 42 with no background, so whatever was there stays visible between
       the strokes. */
    kx_draw_text(300, 256, 42, text, colour, 0);
}

/* ---- Remote control ------------------------------------------------------------ */

static int rc_fd = -1;
/* held_code is the key seen at the last poll, KX_NO_KEY when that read gave less than two bytes;
   current_key is what kx_wait_key hands back, set by rc_poll. */
static uint16_t held_code = KX_NO_KEY, current_key = KX_NO_KEY;
/* Set while pause_effect runs, so rc_poll passes every key through instead of starting a second
   pause. */
static int paused;

int kx_translate(uint16_t code)
{
    static const unsigned char table[][2] = {
        {0x0C, 16}, {0x0E, 12}, {0x0F, 13}, {0x16, 21}, {0x17, 22}, {0x20, 31}, {0x27, 24},
        {0x28, 15}, {0x2D, 19}, {0x2E, 10}, {0x2F, 11}, {0x30, 14}, {0x3B, 20}, {0x52, 18},
        {0x53, 83}, {0x54, 84}, {0x55, 17}, {0x82, 23},
    };
    /* Codes whose high byte isn't 0x5C keep only their low six bits. */
    if ((code >> 8) != 0x5C)
        return code & 0x3F;
    unsigned low = code & 0xFF;
    /* Low bytes 0 to 9 map to themselves; others go through the table, and one missing from it
       gives KX_NO_KEY. */
    if (low <= 9)
        return (int)low;
    for (unsigned i = 0; i < sizeof table / sizeof table[0]; i++)
        if (table[i][0] == low)
            return table[i][1];
    return KX_NO_KEY;
}

void kx_use_remote(int fd)
{
    rc_fd = fd;
    /* A new remote starts with no key held, none latched and no pause. */
    held_code = current_key = KX_NO_KEY;
    paused = 0;
}

static void pause_effect(void);

static void rc_poll(void)
{
    unsigned char bytes[32];
    /* Up to 32 bytes per poll, of which only the last two count, read high byte first, so older
       queued codes are passed over: bytes ending 0x5C, 0x05 give 0x5C05, which translates to 5. */
    ssize_t n = rc_fd >= 0 ? read(rc_fd, bytes, sizeof bytes) : -1;
    /* Nothing read, an error or a single byte all mean no key is held now; wait_release loops on
       this. */
    if (n < 2) {
        held_code = KX_NO_KEY;
        return;
    }
    held_code = (uint16_t)kx_translate((uint16_t)(bytes[n - 2] << 8 | bytes[n - 1]));
    if (held_code == KX_NO_KEY)
        return;
    /* During a pause every key lands in current_key, so pause_effect can see the code 15 that ends
       it. Outside a pause, 15 starts one and 31 is not reported. */
    if (paused)
        current_key = held_code;
    else if (held_code == 15)
        pause_effect();
    else if (held_code != 31)
        current_key = held_code;
}

static void sleep_ms(long ms)
{
    /* Only the nanosecond field is set, so 10 gives 10,000,000 ns; callers pass 10 and 100. */
    struct timespec pause = {0, ms * 1000000};
    nanosleep(&pause, NULL);
}

int kx_wait_key(int ticks, int wanted)
{
    /* KX_WAITING marks that no key has come yet in this wait. */
    current_key = KX_WAITING;
    for (int poll = 1;; poll++) {
        sleep_ms(10);
        rc_poll();
        /* With wanted set, any other key is forgotten at once, so only wanted can end the wait
           early. */
        if (wanted != 0 && current_key != wanted)
            current_key = KX_WAITING;
        /* Polls come about 10 ms apart and the timeout check comes before the key check. With
           ticks 600, the 601st poll returns KX_TIMEOUT, about six seconds plus the time the reads
           take. */
        if (poll == ticks + 1)
            return KX_TIMEOUT;
        if (current_key != KX_WAITING)
            return current_key;
    }
}

/* Tile positions in step order: kx_dissolve uses entry i at step i. */
static const unsigned char dissolve[64] = {0,  2,  11, 23, 5,  31, 33, 29, 14, 53, 59, 36, 35, 3,  49, 1,
                                           16, 19, 56, 34, 58, 32, 51, 12, 4,  52, 63, 7,  57, 50, 6,  24,
                                           43, 48, 39, 8,  20, 44, 27, 42, 10, 55, 61, 21, 17, 37, 47, 25,
                                           54, 28, 18, 46, 60, 9,  30, 38, 62, 26, 15, 13, 41, 22, 40, 45};

/* The first steps of the dissolve: in each step one pixel of every 8 x 8 tile
 * is cleared, or brought back from saved. */
void kx_dissolve(int steps, const unsigned char* saved)
{
    /* At most 64 steps, one per position in an 8 x 8 tile. */
    for (int i = 0; i < steps && i < 64; i++) {
        int v = dissolve[i];
        for (int ty = 0; ty < KX_HEIGHT; ty += 8)
            for (int tx = 0; tx < KX_WIDTH; tx += 8) {
                /* v % 8 picks the row within the tile and v / 8 the column. Offsets at or past
                   fb_len are skipped, which guards the last rows. saved has the screen memory's
                   layout, so the same offset restores the same pixel. */
                uint32_t at = (uint32_t)(ty + v % 8) * fb_line + (uint32_t)(tx + v / 8);
                if (at < fb_len)
                    fb_mem[at] = saved ? saved[at] : 0;
            }
    }
}

static void wait_release(void)
{
    /* Polls without pausing until a poll reads nothing, so a key still held isn't taken as the
       next press. */
    do
        rc_poll();
    while (held_code != KX_NO_KEY);
}

static void pause_effect(void)
{
    paused = 1;
    /* A private anonymous mapping the size of the screen memory. Without a screen or memory the
       pause still waits for the key, just without the dissolve. */
    unsigned char* saved = fb_mem ? mmap(NULL, fb_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                  : MAP_FAILED;
    if (saved == MAP_FAILED)
        saved = NULL;
    if (saved) {
        memcpy(saved, fb_mem, fb_len);
        /* All 64 steps clear the screen to index 0 before the wait. */
        kx_dissolve(64, NULL);
    }
    wait_release();
    /* Keys read while releasing are dropped; the loop then waits for code 15, polling every 100
       ms. */
    current_key = KX_NO_KEY;
    while (current_key != 15) {
        sleep_ms(100);
        rc_poll();
    }
    if (saved) {
        kx_dissolve(64, saved);
        munmap(saved, fb_len);
    }
    /* The key that ended the pause is waited out and cleared, so it isn't taken as another key. */
    wait_release();
    current_key = KX_NO_KEY;
    paused = 0;
}

/* ---- The menu ---------------------------------------------------------------------- */

static const int row_top[6] = {50, 130, 210, 290, 370, 450};

static void bar_marker(unsigned char* pixels)
{
    /* A 25 x 51 marker: in row r, columns below the smaller of r and 50 - r take index 3 and the
       rest 5. This makes a triangle in 3 that is widest, 25 columns, at row 25, on the bar's own
       colour. */
    for (int r = 0; r < 51; r++)
        for (int c = 0; c < 25; c++)
            pixels[r * 25 + c] = (unsigned char)(c < (r < 50 - r ? r : 50 - r) ? 3 : 5);
}

static void selection_bar(int y)
{
    unsigned char marker[25 * 51];
    bar_marker(marker);
    /* 65 rows of index 5 from y - 2, with 2-row lines of index 3 at y - 4 and y + 63: 69 rows in
       all, which kx_run_menu's 73-row clear from y - 4 covers. */
    kx_fill_rect(135, y - 2, 480, 65, 5);
    kx_fill_rect(135, y - 4, 480, 2, 3);
    /* The marker sits at the bar's left end, 4 rows below the row's top. */
    kx_blit(135, y + 4, 25, 51, marker, 0);
    kx_fill_rect(135, y + 63, 480, 2, 3);
}

/* An entry's name on its row, ending where the bar does: a longer name would
 * run over the scroll bar and stay behind when the window scrolls. */
static void draw_entry(const struct kx_menu* m, int e, int row, int colour)
{
    /* Rows are 80 pixels apart from 50. The text is 68 tall, starts at x 175 and stops at 615, the
       bar's right end (135 + 480). */
    draw_text(175, row_top[row] + 1, 68, m->entries[e], colour, 0, 615);
}

static void draw_entries(const struct kx_menu* m, int first, int selected_row)
{
    /* Up to six rows, fewer when the list ends; entries run from 0 to m->count. */
    for (int r = 0; r <= 5 && first + r <= m->count; r++)
        draw_entry(m, first + r, r, r == selected_row ? 2 : 4);
}

static void thumb(const struct kx_menu* m, int first)
{
    /* The track's 452 rows are split over count + 1 entries: with count 11 the unit is 37 and the
       thumb 222 tall, at y 54 + 37 * first. */
    int unit = 452 / (m->count + 1);
    /* Drawn only with more than six entries, that is, when the list scrolls. */
    if (m->count > 5)
        kx_fill_rect(654, first * unit + 54, 12, 6 * unit, 128);
}

void kx_menu_colours(void)
{
    /* Index 4 for unselected names, 5 for the bar, and a grey ramp in 16 to 255 for the banner's
       pixels. */
    kx_set_colour(4, 40, 50, 240);
    kx_set_colour(5, 40, 90, 40);
    for (int i = 16; i < 256; i++)
        kx_set_colour(i, i, i, i);
}

/* The first frame of the menu; what the loop then keeps up to date. */
void kx_menu_frame(const struct kx_menu* m, int* first, int* row, unsigned char* label_bg)
{
    kx_menu_colours();
    kx_apply_palette();
    kx_blit(50, 30, KX_BANNER_W, KX_BANNER_H, kx_banner, 1);
    /* A default past the list falls back to entry 0. One beyond row 5 scrolls the window so that
       it sits on the last row: default 8 gives first 3 and row 5. */
    int chosen = m->default_entry > m->count ? 0 : m->default_entry;
    if (chosen > 5) {
        *first = chosen - 5;
        *row = 5;
    } else {
        *first = 0;
        *row = chosen;
    }
    /* All rows are drawn unselected first, then the bar, then the chosen name over it in index 2. */
    draw_entries(m, *first, -1);
    selection_bar(row_top[*row]);
    draw_entry(m, *first + *row, *row, 2);
    /* The scroll track's outline covers columns 650 to 670 and rows 50 to 510; the thumb fills
       inside it. */
    kx_frame_rect(650, 50, 20, 460, 128);
    thumb(m, *first);
    kx_fill_rect(50, 491, 50, 3, 1);
    /* What lies under the device label after the first frame, kept so each label change can start
       from it. */
    kx_save_rect(55, 500, 50, 40, label_bg);
}

void kx_screen_colours(void)
{
    kx_reset_palette();
    /* Index 1 is an opaque black for backgrounds and 0 a black with full transparency; 2 and 3
       serve the text and the bar's edges and marker. */
    kx_set_colour(1, 0, 0, 0);
    kx_set_colour(0, 0, 0, 0);
    kx_set_colour(2, 210, 210, 210);
    kx_set_colour(3, 240, 50, 80);
}

void kx_device_label(const struct kx_menu* m, int e, const unsigned char* label_bg)
{
    /* The saved background goes first, so a shorter label leaves nothing of a longer one behind. */
    kx_blit(55, 500, 50, 40, label_bg, 0);
    /* Entry 0 gets no label. */
    if (e <= 0)
        return;
    /* The ranges follow the order of discovery: below cf_end is CF, then USB below usb_end and HDD
       below hdd_end, and the rest is NFS. */
    if (e < m->cf_end)
        kx_draw_text(66, 500, 28, "CF", 2, 0);
    else
        kx_draw_text(60, 500, 28, e < m->usb_end ? "USB" : e < m->hdd_end ? "HDD" : "NFS", 2, 0);
}

int kx_run_menu(const struct kx_menu* m, int* no_logo)
{
    unsigned char label_bg[50 * 40];
    int first, row, drawn_row;
    /* first is the entry on the top row and row the selected row, 0 to 5; drawn_row is the row
       that currently carries the bar. */
    kx_menu_frame(m, &first, &row, label_bg);
    drawn_row = row;
    *no_logo = 0;
    for (;;) {
        /* A move within the window redraws only the old row and the new one. */
        if (row != drawn_row) {
            kx_fill_rect(135, row_top[drawn_row] - 4, 480, 73, 1);
            draw_entry(m, first + drawn_row, drawn_row, 4);
            selection_bar(row_top[row]);
            draw_entry(m, first + row, row, 2);
            drawn_row = row;
        }
        int e = first + row;
        kx_device_label(m, e, label_bg);
        kx_apply_palette();
        /* About six seconds without a key ends the menu with the current entry. */
        int k = kx_wait_key(600, 0);
        if (k == KX_TIMEOUT)
            break;
        /* Code 13 moves down unless the last entry is selected. Past row 5 the list shifts by one
           entry and is redrawn in full, and drawn_row is set so the loop redraws nothing more. */
        if (k == 13 && e < m->count) {
            if (++row == 6) {
                kx_fill_rect(135, 0, 480, 520, 1);
                first++;
                row = 5;
                selection_bar(row_top[5]);
                draw_entries(m, first, 5);
                kx_fill_rect(654, 54, 12, 452, 1);
                thumb(m, first);
                drawn_row = row;
            }
        } else if (k == 12) {
            /* Code 12 moves up. On row 0 with entries above, the list shifts back by one entry
               instead. */
            if (row > 0) {
                row--;
            } else if (first > 0) {
                kx_fill_rect(135, 50, 480, 520, 1);
                first--;
                selection_bar(row_top[0]);
                draw_entries(m, first, 0);
                kx_fill_rect(654, 54, 12, 452, 1);
                thumb(m, first);
                drawn_row = row;
            }
        } else if (k == 14 || k == 17) {
            *no_logo = k == 17;
            /* Codes 14 and 17 both take the current entry; 17 also asks to skip the boot logo. */
            break;
        }
    }
    /* The entry's index, where 0 is the flash entry. */
    return first + row;
}

/* ---- Files ---------------------------------------------------------------------------- */

/* Lines read straight from a descriptor, as fgets gives them: the receiver's
 * program stays small without stdio. */
struct reader {
    /* -1 when closed or never opened. */
    int fd;
    /* at is the next unread byte of buf and len the bytes filled; at == len means a refill is due. */
    size_t at, len;
    char buf[512];
};

static int r_open(struct reader* r, const char* path)
{
    /* A null path opens nothing and reports failure. */
    r->fd = path ? open(path, O_RDONLY) : -1;
    r->at = r->len = 0;
    return r->fd >= 0;
}

static void r_close(struct reader* r)
{
    if (r->fd >= 0)
        close(r->fd);
    r->fd = -1;
}

/* Up to size - 1 bytes, ending after a line feed; 0 at the end of the file. */
static int r_gets(struct reader* r, char* out, size_t size)
{
    size_t n = 0;
    /* One byte is kept for the terminator: size 128 gives up to 127 bytes. */
    while (n + 1 < size) {
        if (r->at == r->len) {
            ssize_t got = read(r->fd, r->buf, sizeof r->buf);
            /* An interrupted read is retried; the end of the file or an error ends the line as it
               stands. */
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            r->at = 0;
            r->len = (size_t)got;
        }
        char c = r->buf[r->at++];
        out[n++] = c;
        if (c == '\n')
            break;
    }
    out[n] = '\0';
    /* A last line with no line feed still counts; only an empty read gives 0. */
    return n > 0;
}

/* Past the end of a line that did not fit its buffer. */
static void r_skip_line(struct reader* r)
{
    char rest[64];
    /* Reads 63-byte pieces until one holds the line feed or the file ends. */
    while (r_gets(r, rest, sizeof rest) && !strchr(rest, '\n'))
        ;
}

/* Writes the whole buffer; -1 on an error. */
static int write_all(int fd, const void* data, size_t n)
{
    const unsigned char* p = data;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        /* Partial writes go on from where they stopped; a write of 0 counts as failure, so the
           loop can't spin. */
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

static int put_text(int fd, const char* text)
{
    return write_all(fd, text, strlen(text));
}

/* ---- Configuration ------------------------------------------------------------------ */

/* One line of at most size - 1 bytes, cut at the first character below code 11. */
static int read_line(struct reader* f, char* out, size_t size)
{
    char buffer[128];
    /* A missing line gives an empty value and returns 0. */
    if (!r_gets(f, buffer, sizeof buffer)) {
        out[0] = '\0';
        return 0;
    }
    /* The rest of a longer line is dropped: the next value stays on its line. */
    if (!strchr(buffer, '\n'))
        r_skip_line(f);
    size_t n = 0;
    /* Cut at the first byte below 11 (NUL, tab and line feed among them) or at size - 1: "no" fits
       an 8-byte flag whole. */
    while (buffer[n] && (unsigned char)buffer[n] >= 11 && n + 1 < size)
        n++;
    memcpy(out, buffer, n);
    out[n] = '\0';
    return 1;
}

void kx_default_config(struct kx_config* c)
{
    /* Zeroed first, so every field is terminated whatever follows. */
    memset(c, 0, sizeof *c);
    strcpy(c->version, "2.0");
    strcpy(c->default_image, "FlashImage");
    strcpy(c->nfs_path, "no");
    strcpy(c->nfs_server, "no");
    /* "no" marks the NFS values as unset; kx_valid_export and kx_valid_ip both reject it, so no
       NFS mount is tried. */
    strcpy(c->receiver_ip, "no");
}

void kx_read_config(const char* path, struct kx_config* c)
{
    /* Empty until read, so a missing file or first line falls through to the defaults below. */
    char version[12] = "";
    struct reader file;
    struct reader* f = &file;
    if (r_open(f, path)) {
        read_line(f, version, sizeof version);
        /* The line order is version, default image, one unused line, menu flag, logo flag, NFS
           path, NFS server and receiver address. */
        if (strcmp(version, "2.0") == 0) {
            char ignored[32], flag[8];
            /* The defaults fill version and any field no line is read into; a line the file lacks
               becomes an empty value. */
            kx_default_config(c);
            read_line(f, c->default_image, sizeof c->default_image);
            read_line(f, ignored, sizeof ignored);
            read_line(f, flag, sizeof flag);
            /* Only "no" turns the menu off; anything else, an empty line included, keeps it on. */
            c->menu_off = strcmp(flag, "no") == 0;
            read_line(f, flag, sizeof flag);
            c->logo_off = strcmp(flag, "no") == 0;
            read_line(f, c->nfs_path, sizeof c->nfs_path);
            read_line(f, c->nfs_server, sizeof c->nfs_server);
            read_line(f, c->receiver_ip, sizeof c->receiver_ip);
        }
        r_close(f);
    }
    /* Covers both a file that can't be opened and one of another version. */
    if (strcmp(version, "2.0") != 0)
        kx_default_config(c);
}

int kx_write_config(const char* path, const struct kx_config* c, const char* chosen)
{
    /* Created if missing and emptied if present, with mode 0644. */
    int fd = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
    if (fd < 0)
        return -1;
    /* chosen fills both the second and the third line, the one read back as the default and the
       one kx_read_config skips. Flags are written as "no" when off and "yes" otherwise, so reading
       gives the same values back. */
    const char* lines[8] = {c->version, chosen, chosen, c->menu_off ? "no" : "yes", c->logo_off ? "no" : "yes",
                            c->nfs_path, c->nfs_server, c->receiver_ip};
    int failed = 0;
    for (int i = 0; i < 8; i++)
        failed |= put_text(fd, lines[i]) | put_text(fd, "\n");
    /* A failed close also gives -1. */
    return close(fd) != 0 || failed ? -1 : 0;
}

/* A dotted IPv4 address: four numbers up to 255. */
int kx_valid_ip(const char* s)
{
    int parts = 0;
    while (parts < 4) {
        int digits = 0, value = 0;
        while (isdigit((unsigned char)*s) && digits < 3)
            value = value * 10 + (*s++ - '0'), digits++;
        if (digits == 0 || value > 255)
            return 0;
        parts++;
        /* Dots go only between the four parts; anything after the fourth, as in "1.2.3.4.5", fails
           the final check. */
        if (parts < 4 && *s++ != '.')
            return 0;
    }
    return *s == '\0';
}

/* An export path the shell takes literally: letters, digits, ".", "_", "-" and "/". */
int kx_valid_export(const char* s)
{
    /* Both empty and the unset marker "no" mean no export. */
    if (!*s || strcmp(s, "no") == 0)
        return 0;
    /* Any other character, a space or a shell character among them, rejects the path, since the
       path goes unquoted into the mount command. */
    for (; *s; s++)
        if (!isalnum((unsigned char)*s) && !strchr("._-/", *s))
            return 0;
    return 1;
}

/* ---- Listing ------------------------------------------------------------------------ */

int kx_add_listing(struct kx_menu* m, const char* listing, const char* default_image, int* found)
{
    struct reader file;
    /* 0 only when the listing file can't be opened, as when its ls never ran; an empty listing
       still returns 1 and sets *found. */
    if (!r_open(&file, listing))
        return 0;
    *found = 1;
    char line[256];
    while (r_gets(&file, line, sizeof line)) {
        size_t len = strlen(line);
        /* The line ended here, or the file did: not a buffer's worth of a longer line. */
        int whole = line[len - 1] == '\n' || len + 1 < sizeof line;
        size_t n = 0;
        /* The name ends at the first control byte below 11. */
        while (line[n] && (unsigned char)line[n] >= 11)
            n++;
        line[n] = '\0';
        /* A name longer than an entry, or one cut by the buffer, leads nowhere: left out. */
        if (!whole) {
            r_skip_line(&file);
            continue;
        }
        /* Empty names, names longer than KX_NAME_MAX and any beyond the table's last slot are left
           out. Entry 0 stays the flash firmware's, so counting starts at 1. */
        if (n == 0 || n > KX_NAME_MAX || m->count >= KX_ENTRIES - 1)
            continue;
        m->count++;
        memcpy(m->entries[m->count], line, n + 1);
        /* A later equal name takes the default over from an earlier one. */
        if (strcmp(line, default_image) == 0)
            m->default_entry = m->count;
    }
    r_close(&file);
    return 1;
}

/* ---- Command lines and paths ----------------------------------------------------------- */

/* A text built in place, cut where it would not fit; no printf machinery makes the program big. */
struct text {
    size_t len;
    char s[400];
};

static struct text* t_add(struct text* t, const char* s)
{
    /* Stops at 399 characters, always terminated; returning t lets calls nest, as in
       t_add(t_add(&p, dir), "/go"). */
    while (*s && t->len + 1 < sizeof t->s)
        t->s[t->len++] = *s++;
    t->s[t->len] = '\0';
    return t;
}

static struct text* t_num(struct text* t, int value)
{
    char digits[12];
    int i = (int)sizeof digits - 1;
    /* Negating through unsigned covers INT_MIN as well; -42 gives the digits "42", then the "-" in
       front. */
    unsigned u = value < 0 ? 0u - (unsigned)value : (unsigned)value;
    digits[i] = '\0';
    do
        digits[--i] = (char)('0' + u % 10);
    while ((u /= 10) != 0);
    if (value < 0)
        digits[--i] = '-';
    return t_add(t, digits + i);
}

/* ---- Devices -------------------------------------------------------------------------- */

static void run(const char* command)
{
    /* The status isn't looked at; succeeds() serves the cases that need it. */
    int status = system(command);
    (void)status;
}

static int succeeds(const char* command)
{
    /* True only when the shell ran and the command exited with 0. */
    return system(command) == 0;
}

#ifndef KXPRO_NO_MAIN

/* Set by detect_model; it picks device numbers, the config path, the logo file, the start check
   and the launcher's lines. */
static int dm7020;

static void video_setup(void)
{
    int one = 1, value;
    int saa = open("/dev/dbox/saa0", O_RDWR | O_NONBLOCK);
    /* A failed open is only reported and the steps go on; calls on that descriptor then simply
       fail. */
    if (saa < 0)
        perror("SAA DEVICE: ");
    int video = open("/dev/dvb/card0/video0", O_RDWR);
    if (video < 0)
        perror("Fdv");
    ioctl(saa, 4, &one);
    ioctl(video, 0x80046F25, 0);
    ioctl(saa, 5, &one);
    if (saa >= 0)
        close(saa);
    if (video >= 0)
        close(video);
    int avs = open("/dev/dbox/avs0", O_RDWR);
    if (avs < 0)
        perror("can't open avsfd");
    /* Eight calls with the values 0 to 7, then one more when dm7020 is clear. */
    for (value = 0; value < 8; value++)
        ioctl(avs, 0x1001, &value);
    if (!dm7020) {
        value = 2;
        ioctl(avs, 0x1009, &value);
    }
    if (avs >= 0)
        close(avs);
}

static void rc_open(void)
{
    int fd = open("/dev/dbox/rc0", O_RDONLY);
    if (fd >= 0) {
        unsigned char waiting[32];
        /* Non-blocking, so rc_poll returns at once when no key waits. */
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        ioctl(fd, 0, 1);
        /* Reads and drops whatever is already queued, so a press from before the menu isn't taken
           as a choice. */
        ssize_t n = read(fd, waiting, sizeof waiting);
        (void)n;
    }
    /* Called with -1 too: rc_poll then never sees a key, and waits run to their timeout. */
    kx_use_remote(fd);
}

static void rc_close(void)
{
    if (rc_fd >= 0)
        close(rc_fd);
    rc_fd = -1;
}

static int fb_open(void)
{
    struct fb_var_screeninfo mode;
    struct fb_fix_screeninfo fix;
    fb_fd = open("/dev/fb/0", O_RDWR);
    if (fb_fd < 0) {
        perror("failed - open /dev/fb/0");
        return 0;
    }
    if (ioctl(fb_fd, FBIOGET_VSCREENINFO, &fb_saved) != 0) {
        perror("failed - FBIOGET_VSCREENINFO");
        goto fail;
    }
    mode = fb_saved;
    /* Asks for KX_WIDTH x KX_HEIGHT at 8 bits; the mode read back afterwards decides, as the
       driver may grant something else. */
    mode.xres = mode.xres_virtual = KX_WIDTH;
    mode.yres = mode.yres_virtual = KX_HEIGHT;
    mode.bits_per_pixel = 8;
    if (ioctl(fb_fd, FBIOPUT_VSCREENINFO, &mode) != 0)
        perror("FBSetMode");
    if (ioctl(fb_fd, FBIOGET_VSCREENINFO, &mode) != 0)
        perror("failed - FBIOGET_VSCREENINFO");
    /* The palette is sent before the depth check, so even a refused mode gets it. */
    kx_screen_colours();
    if (kx_apply_palette() != 0)
        perror("FBSetCMap");
    if (mode.bits_per_pixel != 8)
        goto fail;
    if (ioctl(fb_fd, FBIOGET_FSCREENINFO, &fix) != 0) {
        perror("failed - FBIOGET_FSCREENINFO");
        goto fail;
    }
    fb_mem = mmap(NULL, fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fb_fd, 0);
    if (fb_mem == MAP_FAILED) {
        perror("failed - mmap");
        fb_mem = NULL;
        goto fail;
    }
    fb_len = fix.smem_len;
    fb_line = fix.line_length;
    /* Every put_pixel offset, y * fb_line + x, must fall inside the mapping: at least KX_HEIGHT
       rows of at least KX_WIDTH bytes. */
    if ((uint64_t)fb_line * KX_HEIGHT > fb_len || fb_line < KX_WIDTH)
        goto fail;
    kx_clear_screen();
    return 1;
/* Unmaps, closes and resets fb_fd and fb_mem, so the rest of the program sees no screen. */
fail:
    if (fb_mem)
        munmap(fb_mem, fb_len);
    fb_mem = NULL;
    close(fb_fd);
    fb_fd = -1;
    return 0;
}

static void fb_close(void)
{
    /* Nothing to do unless fb_open succeeded. */
    if (!fb_mem)
        return;
    /* Index 0 everywhere, then the saved mode, before the memory is given back. */
    kx_fill_rect(0, 0, KX_WIDTH, KX_HEIGHT, 0);
    ioctl(fb_fd, FBIOPUT_VSCREENINFO, &fb_saved);
    munmap(fb_mem, fb_len);
    fb_mem = NULL;
    close(fb_fd);
    fb_fd = -1;
}

static void show_boot_logo(const char* dir)
{
    struct text path = {0};
    int fd = -1;
    /* With dm7020 set, the image's bootlogo.mvi is tried first; otherwise, or when that is
       missing, the kernel folder's file is used. */
    if (dm7020)
        fd = open(t_add(t_add(&path, dir), "/boot/bootlogo.mvi")->s, O_RDONLY);
    if (fd < 0) {
        path.len = 0;
        fd = open(t_add(t_add(&path, dir), "/root/platform/kernel/bild")->s, O_RDONLY);
    }
    if (fd < 0)
        return;
    off_t length = lseek(fd, 0, SEEK_END);
    /* 100 bytes more than the file; an empty file or an unknown length still maps 100. */
    size_t room = length > 0 ? (size_t)length + 100 : 100;
    unsigned char* frame = mmap(NULL, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (frame == MAP_FAILED) {
        put_text(STDERR_FILENO, "No memory for I-Frame\n");
        close(fd);
        return;
    }
    lseek(fd, 0, SEEK_SET);
    ssize_t size = 0;
    /* Reads until the whole file is in or a read fails; size is what was actually read. */
    while (length > 0 && size < length) {
        ssize_t got = read(fd, frame + size, (size_t)(length - size));
        if (got <= 0)
            break;
        size += got;
    }
    close(fd);
    int video = open("/dev/video", O_WRONLY);
    if (video < 0) {
        perror("DevVideo");
        munmap(frame, room);
        return;
    }
    int decoder = open("/dev/dvb/card0/video0", O_RDWR);
    if (decoder < 0) {
        perror("Fdv");
        close(video);
        munmap(frame, room);
        return;
    }
    if (ioctl(decoder, 0x80046F19, 1) < 0)
        perror("vSELECT_SOURCE");
    if (ioctl(decoder, 0x20006F22) < 0)
        perror("vCLEAR_BUFFER");
    if (ioctl(decoder, 0x20006F16) < 0)
        perror("vVIDEO_PLAY");
    /* The frame goes to the device twice, followed by 128 zero bytes. */
    if (size > 0) {
        write_all(video, frame, (size_t)size);
        write_all(video, frame, (size_t)size);
    }
    unsigned char zeros[128];
    memset(zeros, 0, sizeof zeros);
    write_all(video, zeros, sizeof zeros);
    if (ioctl(video, 0x80046F02, 0) < 0)
        perror("vSET_AUTOFLUSH 0");
    if (ioctl(decoder, 0x80046F1A, 0) < 0)
        perror("vSET_BLANK");
    if (ioctl(video, 0x80046F02, 1) < 0)
        perror("vVIDEO_SET_AUTOFLUSH 1");
    /* Shown for at most 750 ticks, about 7.5 seconds; code 17 ends it early. */
    kx_wait_key(750, 17);
    munmap(frame, room);
    close(video);
    close(decoder);
}

/* The word in single quotes for the shell, quotes inside closed and reopened. */
static void quoted(char* out, size_t size, const char* word)
{
    size_t n = 0;
    /* Too small even for the two quotes: out is left unwritten. */
    if (size < 3)
        return;
    out[n++] = '\'';
    /* Copying stops while more than 5 bytes remain, enough for a 4-byte escape, the closing quote
       and the NUL: a'b becomes 'a'\''b'. */
    for (; *word && n + 5 < size; word++) {
        if (*word == '\'') {
            memcpy(out + n, "'\\''", 4);
            n += 4;
        } else {
            out[n++] = *word;
        }
    }
    out[n++] = '\'';
    out[n] = '\0';
}

/* Whether dir holds an image that can start: its go script, or its init on a DM7020. */
static int startable(const char* dir)
{
    struct text path = {0};
    /* The file must exist and be executable for this process. */
    return access(t_add(t_add(&path, dir), dm7020 ? "/sbin/init" : "/go")->s, X_OK) == 0;
}

static int write_launcher(const char* dir)
{
    char q[700];
    /* Quoted once, then pasted wherever the launcher names the image folder. */
    quoted(q, sizeof q, dir);
    int fd = open("/tmp/kxp", O_WRONLY | O_CREAT | O_TRUNC, 0755);
    if (fd < 0)
        return -1;
    const char* lines[16];
    int n = 0;
    lines[n++] = "#!/bin/sh\n\n";
    if (dm7020) {
        /* The module folder's hidden files: the quoted part ends before the glob. */
        lines[n++] = "rm -f ", lines[n++] = q, lines[n++] = "/lib/modules/$(uname -r)/.*\n";
        /* Mounts devfs on the image's /dev before the switch. */
        lines[n++] = "mount -n -t devfs none ", lines[n++] = q, lines[n++] = "/dev\n";
        /* The launcher deletes itself before handing over. */
        lines[n++] = "rm -f /tmp/kxp\n";
        /* exec hands the shell's process to the image's init, with the launcher's arguments as one
           word. */
        lines[n++] = "exec chroot ", lines[n++] = q, lines[n++] = " /sbin/init \"$*\"\n";
    } else {
        lines[n++] = "killall -9 rcS init smbd nmbd inetd\n";
        lines[n++] = "rm -f /tmp/kxp\n";
        /* chroot starts in the new root, where ../go is the /go that startable checks. */
        lines[n++] = "chroot ", lines[n++] = q, lines[n++] = " ../go\n";
    }
    int failed = 0;
    for (int i = 0; i < n; i++)
        failed |= put_text(fd, lines[i]);
    /* On any failed write or close there is no launcher, and main boots the flash firmware. */
    if (close(fd) != 0 || failed)
        return -1;
    /* open's 0755 applies only to a new file; chmod makes an existing one executable too. */
    run("chmod 755 /tmp/kxp");
    return 0;
}

/* The model name and the configuration path, from /proc/bus/dreambox. */
static const char* detect_model(char* model, size_t size)
{
    model[0] = '\0';
    /* The bus file is copied to /tmp/db.tmp and its first line read from there. */
    run("cat /proc/bus/dreambox > /tmp/db.tmp");
    struct reader f;
    if (!r_open(&f, "/tmp/db.tmp"))
        return NULL;
    char line[20];
    /* At most 19 bytes of that line. */
    read_line(&f, line, sizeof line);
    r_close(&f);
    /* The model name is the line after its first five characters, cut to size - 1. */
    const char* name = strlen(line) > 5 ? line + 5 : "";
    size_t n = strlen(name) < size ? strlen(name) : size - 1;
    memcpy(model, name, n);
    model[n] = '\0';
    dm7020 = 0;
    /* The marker may stand anywhere in the line. */
    for (const char* at = line; *at; at++)
        dm7020 |= strncmp(at, "DM7020", 6) == 0;
    return dm7020 ? "/usr/bin/kxpro.cfg" : "/var/tuxbox/plugins/kxpro.cfg";
}

/* Static, so it starts zeroed: count 0, default_entry 0, and entry 0 empty until filled. */
static struct kx_menu menu;

/* Mounts and lists the storage, then runs the menu; the chosen entry. */
static int discover_and_choose(struct kx_config* cfg, const char* model, int* no_logo, int* nfs_found,
                               int found[3])
{
    struct text command;
    char release[28] = "";
    /* Without a screen nothing is mounted or listed, and entry 0 is chosen. */
    if (!fb_open())
        return 0;
    run("uname -r > /tmp/rcf");
    struct reader f;
    if (r_open(&f, "/tmp/rcf")) {
        read_line(&f, release, sizeof release);
        r_close(&f);
    }
    /* Kernel release 2.4.20 skips the boot logo. */
    if (strcmp(release, "2.4.20") == 0)
        *no_logo = 1;
    struct text flash = {0};
    /* Entry 0 reads model, " FlashImage " and the release, cut to KX_NAME_MAX characters. */
    t_add(t_add(t_add(&flash, model), " FlashImage "), release);
    flash.s[KX_NAME_MAX] = '\0';
    memcpy(menu.entries[0], flash.s, sizeof menu.entries[0]);

    int host = dm7020 ? 1 : 0, big_disk = 0;
    command.len = 0;
    /* Mounts the whole disc, or its first partition when that fails; with dm7020 set the host
       number is 1. */
    t_add(t_num(t_add(&command, "mount /dev/ide/host"), host), "/bus0/target0/lun0/disc /mnt/cf || mount /dev/ide/host");
    run(t_add(t_num(&command, host), "/bus0/target0/lun0/part1 /mnt/cf")->s);
    struct statfs fs;
    if (!dm7020 && succeeds("df | grep /cf") && statfs("/mnt/cf", &fs) == 0) {
        /* The size in KiB, rounded to the nearest. 4096-byte blocks times 4,000,000 give
           16,000,000, more than 14,000,000, so the disk is big: it is unmounted here, not listed
           as CF, and mounted at /hdd below with target 0. */
        uint64_t kb = ((uint64_t)fs.f_bsize * fs.f_blocks + 512) >> 10;
        if (kb > 14000000) {
            big_disk = 1;
            run("umount /mnt/cf");
        }
        /* /hdd is unmounted whenever the CF mount was found, big or not. */
        run("umount /hdd");
    }
    if (!big_disk) {
        run("[ -d /mnt/cf/kxpro ] && ls -1 /mnt/cf/kxpro > /tmp/rc4");
        kx_add_listing(&menu, "/tmp/rc4", cfg->default_image, &found[0]);
    }
    /* One past the last CF entry; usb_end and hdd_end follow the same rule. */
    menu.cf_end = menu.count + 1;
    run("mount /dev/scsi/host0/bus0/target0/lun0/disc /mnt/usb || mount /dev/scsi/host0/bus0/target0/lun0/part1 "
        "/mnt/usb");
    run("[ -d /mnt/usb/kxpro ] && ls -1 /mnt/usb/kxpro > /tmp/rc0");
    kx_add_listing(&menu, "/tmp/rc0", cfg->default_image, &found[1]);
    menu.usb_end = menu.count + 1;
    int target = dm7020 || big_disk ? 0 : 1;
    command.len = 0;
    t_add(t_num(t_add(&command, "mount /dev/ide/host0/bus0/target"), target),
          "/lun0/disc /hdd || mount /dev/ide/host0/bus0/target");
    run(t_add(t_num(&command, target), "/lun0/part1 /hdd")->s);
    run("[ -d /hdd/kxpro ] && ls -1 /hdd/kxpro > /tmp/rc1");
    kx_add_listing(&menu, "/tmp/rc1", cfg->default_image, &found[2]);
    menu.hdd_end = menu.count + 1;

    /* Values that reach a command line must be what they claim to be. */
    if (kx_valid_export(cfg->nfs_path) && kx_valid_ip(cfg->nfs_server) && kx_valid_ip(cfg->receiver_ip)) {
        /* Reached only when the path and both addresses pass the checks above. */
        kx_show_message("Mounting NFS...", 2);
        kx_apply_palette();
        command.len = 0;
        run(t_add(t_add(t_add(&command, "/sbin/ifconfig eth0 "), cfg->receiver_ip), " up")->s);
        run("mkdir /mnt/nfs");
        command.len = 0;
        t_add(t_add(t_add(&command, "mount -t nfs "), cfg->nfs_server), ":/");
        /* Mounted in the background; the loop below watches for it. */
        run(t_add(t_add(&command, cfg->nfs_path), " /mnt/nfs -o rw,nolock,rsize=8192,wsize=8192 &")->s);
        /* Up to 14 rounds, each a df check and then a wait of about a second that code 19 cuts
           short. */
        for (int attempt = 0; attempt < 14; attempt++) {
            if (succeeds("df | grep /nfs"))
                break;
            if (kx_wait_key(100, 19) == 19)
                break;
        }
        run("[ -d /mnt/nfs/kxpro ] && ls -1 /mnt/nfs/kxpro > /tmp/rc2");
        /* No listing file means the folder wasn't reached. The message stays for about five
           seconds or until code 19. */
        if (!kx_add_listing(&menu, "/tmp/rc2", cfg->default_image, nfs_found)) {
            kx_clear_screen();
            kx_show_message("NFS not found.", 3);
            kx_apply_palette();
            kx_wait_key(500, 19);
        }
        kx_clear_screen();
    }
    /* Removes the listing files, which were only needed for reading. */
    run("rm -f /tmp/rc*");

    /* Without the menu this is the image named as default in the config, or entry 0 when none
       matched. */
    int chosen = menu.default_entry;
    if (!cfg->menu_off) {
        /* A default past the list starts the menu on entry 0. */
        if (menu.default_entry > menu.count)
            menu.default_entry = 0;
        int skip = 0;
        chosen = kx_run_menu(&menu, &skip);
        if (skip)
            *no_logo = 1;
    }
    /* Without the menu too: the boot logo shows behind a transparent screen. */
    fb_close();
    return chosen;
}

int main(int argc, char** argv)
{
    if (argc > 1 && strncmp(argv[1], "-v", 2) == 0) {
        /* Only the version, before any device is touched. */
        put_text(STDOUT_FILENO, "2.0\n");
        return 0;
    }
    char model[20];
    /* Must come before video_setup, which reads the dm7020 flag set here; a NULL path makes
       kx_read_config fall back to defaults and kx_write_config return -1. */
    const char* cfg_path = detect_model(model, sizeof model);
    video_setup();
    rc_open();
    struct kx_config cfg;
    kx_read_config(cfg_path, &cfg);

    int no_logo = 0, nfs_found = 0, found[3] = {0, 0, 0};
    int chosen = discover_and_choose(&cfg, model, &no_logo, &nfs_found, found);
    /* Entry 0 is recorded as "FlashImage", the default image name. */
    const char* name = chosen > 0 ? menu.entries[chosen] : "FlashImage";
    run("rm -f /hdd/epg.dat*");
    kx_write_config(cfg_path, &cfg, name);
    if (chosen == 0) {
        /* Exit status 0 boots the flash firmware. */
        rc_close();
        return 0;
    }

    struct text path = {0};
    /* The folder follows the entry's range and the found flags, which tell whether a listing file
       existed. Take CF entries 1-2 (cf_end 3), USB entry 3 (usb_end 4) and no HDD (hdd_end 4):
       entry 3 is below usb_end and found[1] is set, so it is /mnt/usb/kxpro/. */
    if (nfs_found && chosen >= menu.hdd_end)
        t_add(&path, "/mnt/nfs/kxpro/");
    else if (found[2] && chosen >= menu.usb_end)
        t_add(&path, "/hdd/kxpro/");
    else if (!found[1] || chosen < menu.cf_end)
        t_add(&path, "/mnt/cf/kxpro/");
    else
        t_add(&path, "/mnt/usb/kxpro/");
    const char* dir = t_add(&path, name)->s;
    /* An image that can't start would leave the receiver without its init. */
    if (!startable(dir)) {
        put_text(STDERR_FILENO, "kxpro: ");
        put_text(STDERR_FILENO, dir);
        put_text(STDERR_FILENO, " can't start: booting the flash firmware\n");
        rc_close();
        return 0;
    }
    /* The logo shows unless the config turns it off, the kernel release is 2.4.20, or the menu was
       left with code 17. */
    if (!cfg.logo_off && !no_logo)
        show_boot_logo(dir);
    rc_close();
    if (write_launcher(dir) != 0)
        return 0;
    /* 255 tells the caller to run /tmp/kxp. */
    return 255;
}

#endif
