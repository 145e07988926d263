// The colour rules of the font: every symbol of the glyph shapes stands for a
// part of a stroke, and each part takes its colour from the pixel row it is
// in. The rows run like a horizon: blue to cyan from the top down to row 6,
// then red-brown, bright orange at row 10, and dark olive at the foot.
#pragma once

#include <array>
#include <cstdint>

namespace zuv::font_source {

inline constexpr int glyph_rows = 15;  // row 15 of every slot stays empty

// A symbol's colour in each pixel row 0..14. A symbol that its shapes never
// use in some row carries a neighbouring colour there, so that every entry is
// a colour of the font.
struct Shade {
    char symbol;
    std::array<std::uint8_t, glyph_rows> by_row;
};

// clang-format off
inline constexpr std::array<Shade, 11> shades = {{
    //       0    1    2    3    4    5    6    7    8    9   10   11   12   13   14
    // The profile of a vertical stroke, left to right: outer and inner
    // highlight, body, shadow.
    {'H', {102, 102, 108, 115, 122, 127, 127, 127, 133, 139, 144, 145, 145, 153,  88}},
    {'h', {102, 108, 113, 118, 121, 125, 127, 132, 200, 142, 144, 146, 154, 153,  88}},
    {'#', {100, 106, 111, 115, 119, 123, 127, 132,  78, 140, 144, 146, 153,  88,  88}},
    {'s', {100, 173, 172, 172, 172, 171, 171,  54,  64,  67,  71,  75,  75,  88,  87}},
    // A bar with open space below it: lit in its upper two rows, in shade
    // in its lower two.
    {'=', {100, 106, 112, 116, 120, 124, 126, 132,  78, 140, 144, 146, 153,  88,  88}},
    {'-', {100, 106,  40, 172,  45,  49,  50,  61,  54, 140, 144, 146, 153,  88,  88}},
    // The lit edge of a curve or a diagonal, softer than a highlight, and the
    // tone beside it.
    {'o', {102, 108, 110, 114, 117, 124, 126, 127, 134, 137, 143, 148, 150, 152,  82}},
    {'c', {100, 106, 112, 116, 120, 124, 126, 132, 135, 137, 143, 148, 151, 152,  82}},
    // The dark edge of a diagonal, and of a curve turning away from the light.
    {'d', {180, 180, 173, 179, 179, 170, 170,  54,  66,  69,  70,  72,  76,  82,  87}},
    {'k', {180, 180, 180, 179, 179, 170, 170, 179, 176, 165, 166, 166,  76,  82,  87}},
    // Transparent: the background shows through.
    {'.', {  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0}},
}};
// clang-format on

}  // namespace zuv::font_source
