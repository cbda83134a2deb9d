// Test helpers that turn small ASCII pictures into cells of P and back:
// '.' bare, 'T' tree, 'F' fire, '#' ash. Pictures wrap around both edges of the grid.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fire_simulation.h"

using Picture = std::vector<std::string>;  // one string per row, one char per column

inline char symbol(std::int32_t code)
{
    switch (code) {
    case VIDE: return '.';
    case BOIS: return 'T';
    case FEU: return 'F';
    case CENDRE: return '#';
    default: return '?';
    }
}

inline std::int32_t code_of(char c)
{
    return std::string(".TF#").find(c);
}

inline int wrap(int i, int n) { return ((i % n) + n) % n; }

// Empties both grids and the count, as at program start.
inline void clear_grids()
{
    std::memset(P, 0, sizeof P);
    std::memset(NP, 0, sizeof NP);
    cmpt_feu = 0;
}

// Draws pic into P with its top-left corner on cell (x0, y0).
inline void place(const Picture &pic, int x0, int y0)
{
    for (int r = 0; r < static_cast<int>(pic.size()); ++r)
        for (int c = 0; c < static_cast<int>(pic[r].size()); ++c)
            P[wrap(x0 + c, NB_COLONNES)][wrap(y0 + r, NB_LIGNES)] = code_of(pic[r][c]);
}

// Reads back the w x h window of P whose top-left corner is cell (x0, y0).
inline Picture window(int x0, int y0, int w, int h)
{
    Picture pic(h, std::string(w, ' '));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            pic[r][c] = symbol(P[wrap(x0 + c, NB_COLONNES)][wrap(y0 + r, NB_LIGNES)]);
    return pic;
}

inline int count_cells(std::int32_t code)
{
    int n = 0;
    for (const auto &col : P)
        n += static_cast<int>(std::count(std::begin(col), std::end(col), code));
    return n;
}

inline bool grids_equal() { return std::memcmp(P, NP, sizeof P) == 0; }

// Pictures side by side, for failure messages.
inline std::string side_by_side(const std::vector<std::pair<std::string, Picture>> &pics)
{
    std::string out;
    for (const auto &[title, _] : pics)
        out += title + std::string(title.size() < 12 ? 12 - title.size() : 1, ' ');
    out += '\n';
    std::size_t rows = 0;
    for (const auto &[_, pic] : pics)
        rows = std::max(rows, pic.size());
    for (std::size_t r = 0; r < rows; ++r) {
        for (const auto &[_, pic] : pics) {
            std::string line = r < pic.size() ? pic[r] : "";
            out += line + std::string(line.size() < 12 ? 12 - line.size() : 1, ' ');
        }
        out += '\n';
    }
    return out;
}
