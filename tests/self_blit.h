// Blits from a bitmap onto itself, overlapping in every direction and partly outside it, and
// the picture each must leave. Allegro allows source and destination to overlap: the result is
// the one a copy through a separate bitmap would give. The same cases check Allegro's own blit
// (display_test.cpp) and the browser's (allegro_subset_test.cpp).
#pragma once

#include <allegro.h>

#include <string>

struct SelfBlit {
    const char *what;
    int source_x, source_y, dest_x, dest_y, width, height;
};

constexpr int SELF_BLIT_W = 16;
constexpr int SELF_BLIT_H = 12;

inline constexpr SelfBlit self_blits[] = {
    {"down one row", 2, 1, 2, 2, 10, 8},
    {"up one row", 2, 2, 2, 1, 10, 8},
    {"right one pixel", 1, 2, 2, 2, 10, 8},
    {"left one pixel", 2, 2, 1, 2, 10, 8},
    {"down and right", 1, 1, 3, 2, 10, 8},
    {"up and left", 3, 2, 1, 1, 10, 8},
    {"down and left", 3, 1, 1, 3, 10, 8},
    {"up and right", 1, 3, 3, 1, 10, 8},
    {"onto itself", 2, 2, 2, 2, 10, 8},
    {"the whole bitmap down, past its bottom edge", 0, 0, 0, 5, SELF_BLIT_W, SELF_BLIT_H},
    {"the whole bitmap right, past its right edge", 0, 0, 4, 0, SELF_BLIT_W, SELF_BLIT_H},
    {"from above and left of the bitmap", -3, -2, 0, 0, SELF_BLIT_W, SELF_BLIT_H},
    {"apart, no overlap", 0, 0, 8, 6, 8, 6},
};

// Every pixel its own value, so that a pixel copied from the wrong place shows.
inline int self_blit_pattern(int x, int y)
{
    return 1 + x + y * SELF_BLIT_W;
}

// Blits case c within b (SELF_BLIT_W x SELF_BLIT_H, 8-bit, clipped to all of itself) and
// returns the first pixel that differs from a copy through a separate bitmap, or "".
inline std::string self_blit_error(BITMAP *b, const SelfBlit &c)
{
    for (int y = 0; y < SELF_BLIT_H; ++y)
        for (int x = 0; x < SELF_BLIT_W; ++x)
            b->line[y][x] = static_cast<unsigned char>(self_blit_pattern(x, y));
    blit(b, b, c.source_x, c.source_y, c.dest_x, c.dest_y, c.width, c.height);
    for (int y = 0; y < SELF_BLIT_H; ++y)
        for (int x = 0; x < SELF_BLIT_W; ++x) {
            // Copied when inside the destination rectangle and its source is in the bitmap.
            const int sx = x - c.dest_x + c.source_x, sy = y - c.dest_y + c.source_y;
            const bool copied = x >= c.dest_x && x < c.dest_x + c.width && y >= c.dest_y &&
                                y < c.dest_y + c.height && sx >= 0 && sx < SELF_BLIT_W &&
                                sy >= 0 && sy < SELF_BLIT_H;
            const int want = copied ? self_blit_pattern(sx, sy) : self_blit_pattern(x, y);
            if (b->line[y][x] != want)
                return std::string(c.what) + ": pixel (" + std::to_string(x) + ", " +
                       std::to_string(y) + ") is " + std::to_string(b->line[y][x]) +
                       ", should be " + std::to_string(want);
        }
    return "";
}
