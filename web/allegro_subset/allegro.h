// The part of Allegro 4's interface that forest-fire uses, for a web browser: 8-bit memory
// bitmaps, a palette, a screen that is an HTML canvas, and a keyboard read from the page's key
// events. Names, types, constants and behaviour are Allegro's, so the program and its
// benchmark compile unchanged; anything they do not use is left out.
#pragma once

struct RGB {
    unsigned char r, g, b;  // 0-63, as in Allegro
    unsigned char filler;
};

constexpr int PAL_SIZE = 256;
typedef RGB PALETTE[PAL_SIZE];

// An 8-bit bitmap: line[y] points at row y. The clipping fields are Allegro's: cl and ct are
// the first column and row drawn, cr and cb one past the last.
struct BITMAP {
    int w, h;
    int clip;
    int cl, cr, ct, cb;
    unsigned char **line;
};

extern BITMAP *screen;  // the canvas, once set_gfx_mode has made it
extern char allegro_error[256];

// System
constexpr int SYSTEM_AUTODETECT = 0;
constexpr int SYSTEM_NONE = 0x4e4f4e45;  // 'NONE', Allegro's value
int install_allegro(int system_id, int *errno_ptr, int (*atexit_ptr)(void (*func)(void)));
#define END_OF_MAIN()  // the browser calls main itself

// Graphics. The screen is always 8-bit: the only colour depth the program uses.
constexpr int GFX_AUTODETECT = 0;
constexpr int GFX_AUTODETECT_FULLSCREEN = 1;
constexpr int GFX_AUTODETECT_WINDOWED = 2;
int set_gfx_mode(int card, int w, int h, int v_w, int v_h);
void set_color_depth(int depth);
BITMAP *create_bitmap(int width, int height);
int is_memory_bitmap(BITMAP *bmp);
int bitmap_color_depth(BITMAP *bmp);
void set_palette(const PALETTE p);
void clear_bitmap(BITMAP *bitmap);
inline void clear(BITMAP *bmp)  // clear_bitmap's older name; a function, as in Allegro
{
    clear_bitmap(bmp);
}
void rectfill(BITMAP *bmp, int x1, int y1, int x2, int y2, int color);
void blit(BITMAP *source, BITMAP *dest, int source_x, int source_y, int dest_x, int dest_y,
          int width, int height);

// Keyboard. As with Allegro's drivers that need polling, key[] changes only in poll_keyboard():
// a browser hands the program its key events only while the program waits.
constexpr int KEY_ESC = 59;
constexpr int KEY_ENTER = 67;
constexpr int KEY_MAX = 127;
extern volatile char key[KEY_MAX];
int install_keyboard();
int keyboard_needs_poll();
int poll_keyboard();
