// Tables of the simulated BIOS.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

// The colours the BIOS loads on a switch to a text mode: the EGA's 64 (bits
// 0..2 the two-thirds blue, green, red, bits 3..5 the one-third ones), the
// rest black.
inline std::array<std::uint8_t, 768> default_text_palette() {
    std::array<std::uint8_t, 768> p{};
    for (int i = 0; i < 64; ++i) {
        p[3 * i + 0] = std::uint8_t(42 * ((i >> 2) & 1) + 21 * ((i >> 5) & 1));
        p[3 * i + 1] = std::uint8_t(42 * ((i >> 1) & 1) + 21 * ((i >> 4) & 1));
        p[3 * i + 2] = std::uint8_t(42 * (i & 1) + 21 * ((i >> 3) & 1));
    }
    return p;
}

// The 256 colours that the BIOS loads on a switch to mode 13h: the 16 CGA
// colours, 16 greys, 216 hues in three intensities and three saturations, 8
// blacks.
inline std::array<std::uint8_t, 768> default_vga_palette() {
    std::array<std::uint8_t, 768> p{};
    auto set = [&](int i, int r, int g, int b) {
        p[3 * i] = std::uint8_t(r);
        p[3 * i + 1] = std::uint8_t(g);
        p[3 * i + 2] = std::uint8_t(b);
    };
    // clang-format off
    static constexpr std::uint8_t cga[16][3] = {
        {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
        {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
        {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    // clang-format on
    for (int i = 0; i < 16; ++i) set(i, cga[i][0], cga[i][1], cga[i][2]);
    static constexpr std::uint8_t grey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    for (int i = 0; i < 16; ++i) set(16 + i, grey[i], grey[i], grey[i]);
    // Each block: 24 hues around the wheel from blue, with components that run
    // between a low and a high level in four steps.
    // clang-format off
    static constexpr std::uint8_t levels[9][5] = {
        {0, 16, 31, 47, 63},  {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
        {0, 7, 14, 21, 28},   {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
        {0, 4, 8, 12, 16},    {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
    // clang-format on
    int index = 32;
    for (const auto& l : levels) {
        for (int h = 0; h < 24; ++h) {
            const int seg = h / 4, step = h % 4;
            int r = 0, g = 0, b = 0;
            // clang-format off
            switch (seg) {
            case 0: r = l[step]; g = l[0]; b = l[4]; break;      // blue -> magenta
            case 1: r = l[4]; g = l[0]; b = l[4 - step]; break;  // magenta -> red
            case 2: r = l[4]; g = l[step]; b = l[0]; break;      // red -> yellow
            case 3: r = l[4 - step]; g = l[4]; b = l[0]; break;  // yellow -> green
            case 4: r = l[0]; g = l[4]; b = l[step]; break;      // green -> cyan
            default: r = l[0]; g = l[4 - step]; b = l[4]; break; // cyan -> blue
            }
            // clang-format on
            set(index++, r, g, b);
        }
    }
    return p;  // 248..255 stay black
}

// ASCII of a set 1 make code, as the BIOS keyboard handler stores it.
inline std::uint8_t key_ascii(std::uint8_t make, bool shifted) {
    // clang-format off
    static constexpr char normal[0x3A] = {
        0,   27,  '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=', 8,   9,
        'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '[', ']', 13,  0,   'a', 's',
        'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`', 0,  '\\', 'z', 'x', 'c', 'v',
        'b', 'n', 'm', ',', '.', '/', 0,   '*', 0,   ' '};
    static constexpr char upper[0x3A] = {
        0,   27,  '!', '@', '#', '$', '%', '^', '&', '*', '(', ')', '_', '+', 8,   9,
        'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', '{', '}', 13,  0,   'A', 'S',
        'D', 'F', 'G', 'H', 'J', 'K', 'L', ':', '"', '~', 0,   '|', 'Z', 'X', 'C', 'V',
        'B', 'N', 'M', '<', '>', '?', 0,   '*', 0,   ' '};
    // clang-format on
    if (make >= 0x3A) return 0;
    return std::uint8_t(shifted ? upper[make] : normal[make]);
}

}  // namespace sim
