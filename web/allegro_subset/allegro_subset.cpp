// Allegro 4's bitmaps, palette, screen and keyboard, as forest-fire uses them, over the page's
// canvas and key events.
#include "allegro.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>  // Required for: memmove(), memset()
#include <new>      // Required for: std::nothrow
#include <vector>

BITMAP *screen = nullptr;
char allegro_error[256] = "";
volatile char key[KEY_MAX];

namespace {

// The screen's picture as the canvas wants it, RGBA, and the palette in that form.
std::vector<std::uint32_t> ecran_rgba;
std::uint32_t couleurs[PAL_SIZE];

int echelle_6_vers_8(unsigned char v)  // Allegro's 0-63 to the canvas's 0-255, 63 to 255
{
    return (v & 63) * 255 / 63;
}

// The canvas of the page (the element with id "canvas"), made w x h and opaque black; 0
// when the browser gives it no 2D context. The page can read when it opened and how many
// times it has been painted since.
EM_JS(int, ouvre_canvas, (int w, int h), {
    const canvas = document.getElementById('canvas');
    const ctx = canvas && canvas.getContext('2d', {alpha: false});
    if (!ctx)
        return 0;
    canvas.width = w;
    canvas.height = h;
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, w, h);
    Module.allegroScreen = {ctx: ctx, image: ctx.createImageData(w, h), paints: 0,
                            openedAt: performance.now()};
    return 1;
});

// Paints the rectangle (x, y, w, h) of the screen's RGBA picture at rgba into the canvas.
EM_JS(void, peint_canvas, (const std::uint32_t *rgba, int x, int y, int w, int h), {
    const s = Module.allegroScreen;
    const octets = HEAPU8.subarray(rgba, rgba + s.image.data.length);
    s.image.data.set(octets);
    s.ctx.putImageData(s.image, 0, 0, x, y, w, h);
    s.paints++;
});

void presente(int x, int y, int w, int h)
{
    for (int py = y; py < y + h; ++py) {
        const unsigned char *source = screen->line[py];
        std::uint32_t *dest = &ecran_rgba[static_cast<std::size_t>(py) * screen->w];
        for (int px = x; px < x + w; ++px)
            dest[px] = couleurs[source[px]];
    }
    peint_canvas(ecran_rgba.data(), x, y, w, h);
}

// The browser's names of the keys the program reads (KeyboardEvent.code: where the key is, as
// Allegro's scancodes are, so the keypad's Enter is not Enter), and a record of each: held
// now, and pressed since the last poll, so that a press and release between two polls still
// counts once.
EM_JS(void, ecoute_clavier, (int key_esc, int key_enter), {
    const codes = {Escape: key_esc, Enter: key_enter};
    const clavier = {held: {}, pressed: {}, codes: Object.values(codes)};
    Module.allegroKeyboard = clavier;
    window.addEventListener('keydown', (event) => {
        const k = codes[event.code];
        if (k === undefined)
            return;
        event.preventDefault();  // these keys mean nothing else on the page
        clavier.held[k] = true;
        clavier.pressed[k] = true;
    });
    window.addEventListener('keyup', (event) => {
        const k = codes[event.code];
        if (k === undefined)
            return;
        event.preventDefault();
        clavier.held[k] = false;
    });
    // A key released while the page had no focus sends no keyup.
    window.addEventListener('blur', () => { clavier.held = {}; });
});

EM_JS(void, lit_clavier, (volatile char *key_array), {
    const clavier = Module.allegroKeyboard;
    for (const k of clavier.codes) {
        HEAP8[key_array + k] = clavier.held[k] || clavier.pressed[k] ? 1 : 0;
        clavier.pressed[k] = false;
    }
});

bool clavier_installe = false;

}  // namespace

int install_allegro(int, int *, int (*)(void (*)(void)))
{
    // Nothing to shut down at exit: the page itself is the program's lifetime.
    return 0;
}

void set_color_depth(int depth)
{
    if (depth != 8)
        std::fprintf(stderr, "allegro subset: only 8-bit colour is supported, not %d\n", depth);
}

int set_gfx_mode(int, int w, int h, int, int)
{
    if (!ouvre_canvas(w, h)) {
        std::snprintf(allegro_error, sizeof allegro_error,
                      "this browser gives the page no 2D canvas to draw in");
        return -1;
    }
    screen = create_bitmap(w, h);
    ecran_rgba.assign(static_cast<std::size_t>(w) * h, couleurs[0]);
    return 0;
}

BITMAP *create_bitmap(int width, int height)
{
    // One block: the bitmap, its line pointers and its pixels.
    const std::size_t taille = sizeof(BITMAP) + sizeof(unsigned char *) * height +
                               static_cast<std::size_t>(width) * height;
    auto *bloc = new (std::nothrow) unsigned char[taille];
    if (bloc == nullptr)
        return nullptr;
    auto *bmp = reinterpret_cast<BITMAP *>(bloc);
    bmp->line = reinterpret_cast<unsigned char **>(bloc + sizeof(BITMAP));
    unsigned char *pixels = bloc + sizeof(BITMAP) + sizeof(unsigned char *) * height;
    for (int y = 0; y < height; ++y)
        bmp->line[y] = pixels + static_cast<std::size_t>(y) * width;
    bmp->w = width;
    bmp->h = height;
    bmp->clip = 1;
    bmp->cl = bmp->ct = 0;
    bmp->cr = width;
    bmp->cb = height;
    std::memset(pixels, 0, static_cast<std::size_t>(width) * height);
    return bmp;
}

int is_memory_bitmap(BITMAP *bmp)
{
    return bmp != screen;
}

int bitmap_color_depth(BITMAP *)
{
    return 8;
}

void set_palette(const PALETTE p)
{
    for (int i = 0; i < PAL_SIZE; ++i)
        couleurs[i] = static_cast<std::uint32_t>(echelle_6_vers_8(p[i].r)) |
                      static_cast<std::uint32_t>(echelle_6_vers_8(p[i].g)) << 8 |
                      static_cast<std::uint32_t>(echelle_6_vers_8(p[i].b)) << 16 | 0xff000000u;
    if (screen != nullptr)  // an 8-bit screen takes on the new colours at once
        presente(0, 0, screen->w, screen->h);
}

void clear_bitmap(BITMAP *bitmap)
{
    rectfill(bitmap, 0, 0, bitmap->w - 1, bitmap->h - 1, 0);
}

void rectfill(BITMAP *bmp, int x1, int y1, int x2, int y2, int color)
{
    // Both corners are inside the rectangle, in either order, and the clip rectangle holds.
    if (x2 < x1)
        std::swap(x1, x2);
    if (y2 < y1)
        std::swap(y1, y2);
    x1 = std::max(x1, bmp->cl);
    y1 = std::max(y1, bmp->ct);
    x2 = std::min(x2, bmp->cr - 1);
    y2 = std::min(y2, bmp->cb - 1);
    if (x1 > x2 || y1 > y2)
        return;
    for (int y = y1; y <= y2; ++y)
        std::memset(bmp->line[y] + x1, color, static_cast<std::size_t>(x2 - x1 + 1));
    if (bmp == screen)
        presente(x1, y1, x2 - x1 + 1, y2 - y1 + 1);
}

void blit(BITMAP *source, BITMAP *dest, int source_x, int source_y, int dest_x, int dest_y,
          int width, int height)
{
    // Clipped to the source bitmap and to the destination's clip rectangle, as Allegro does.
    if (source_x < 0)
        width += source_x, dest_x -= source_x, source_x = 0;
    if (source_y < 0)
        height += source_y, dest_y -= source_y, source_y = 0;
    if (dest_x < dest->cl)
        width -= dest->cl - dest_x, source_x += dest->cl - dest_x, dest_x = dest->cl;
    if (dest_y < dest->ct)
        height -= dest->ct - dest_y, source_y += dest->ct - dest_y, dest_y = dest->ct;
    width = std::min({width, source->w - source_x, dest->cr - dest_x});
    height = std::min({height, source->h - source_y, dest->cb - dest_y});
    if (width <= 0 || height <= 0)
        return;
    // Source and destination may overlap, as in Allegro: rows are copied from the bottom up
    // when the picture moves down within one bitmap, and memmove handles a row onto itself.
    const bool de_bas_en_haut = source == dest && dest_y > source_y;
    for (int i = 0; i < height; ++i) {
        const int y = de_bas_en_haut ? height - 1 - i : i;
        std::memmove(dest->line[dest_y + y] + dest_x, source->line[source_y + y] + source_x,
                     static_cast<std::size_t>(width));
    }
    if (dest == screen)
        presente(dest_x, dest_y, width, height);
}

int install_keyboard()
{
    if (!clavier_installe)
        ecoute_clavier(KEY_ESC, KEY_ENTER);
    clavier_installe = true;
    return 0;
}

int keyboard_needs_poll()
{
    return 1;
}

int poll_keyboard()
{
    if (!clavier_installe)
        return -1;
    lit_clavier(key);
    return 0;
}
