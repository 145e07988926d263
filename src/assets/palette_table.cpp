#include "assets/palette_table.h"

namespace zuv {

namespace {

struct Rgb {
    int r, g, b;
};

using Table = std::array<std::uint8_t, 768>;

consteval void set(Table& t, int c, Rgb v) {
    t[3 * c] = std::uint8_t(v.r);
    t[3 * c + 1] = std::uint8_t(v.g);
    t[3 * c + 2] = std::uint8_t(v.b);
}

// The nearest integer to va + (vb - va) i / n, halves going up.
consteval int ramp_component(int va, int vb, int i, int n) {
    const int num = 2 * va * n + 2 * (vb - va) * i + n;
    const int den = 2 * n;
    return num >= 0 ? num / den : -((-num + den - 1) / den);
}

// A straight-line ramp from colour a to colour b, each component on its own.
consteval void ramp(Table& t, int a, Rgb ka, int b, Rgb kb) {
    const int n = b - a;
    for (int c = a; c <= b; ++c) {
        const int i = c - a;
        set(t, c,
            {ramp_component(ka.r, kb.r, i, n), ramp_component(ka.g, kb.g, i, n), ramp_component(ka.b, kb.b, i, n)});
    }
}

consteval Table make_palette_table() {
    Table t{};
    // The bars: A greys rising to white at its third pixel, B greens then blues.
    // clang-format off
    constexpr Rgb bars[16] = {{43, 43, 43}, {53, 53, 53}, {63, 63, 63}, {53, 53, 53},
                              {43, 43, 43}, {33, 33, 33}, {23, 23, 23}, {13, 13, 13},
                              {0, 43, 0},   {0, 63, 0},   {0, 33, 0},   {0, 13, 0},
                              {0, 0, 57},   {0, 16, 63},  {0, 0, 53},   {0, 0, 43}};
    // clang-format on
    for (int i = 0; i < 16; ++i) set(t, 1 + i, bars[i]);
    // 17..31 stay black.
    ramp(t, 32, {0, 0, 40}, 63, {0, 43, 43});
    ramp(t, 64, {11, 0, 0}, 80, {46, 22, 0});
    ramp(t, 80, {46, 22, 0}, 95, {0, 35, 0});
    ramp(t, 96, {0, 0, 63}, 127, {0, 63, 63});
    ramp(t, 128, {21, 0, 0}, 144, {63, 34, 0});
    ramp(t, 144, {63, 34, 0}, 159, {0, 46, 0});
    // Hand-set colours 160..205.
    constexpr Rgb set160[46] = {
        // clang-format off
        {15, 3, 39},  {27, 3, 39},  {39, 3, 39},  {39, 3, 27},  {27, 3, 15},  {27, 3, 3},
        {27, 15, 3},  {27, 27, 3},  {15, 27, 3},  {3, 27, 3},   {3, 27, 15},  {3, 27, 27},
        {3, 15, 27},  {3, 3, 27},   {15, 3, 27},  {27, 3, 27},  {15, 3, 3},   {15, 15, 3},
        {3, 15, 3},   {3, 15, 15},  {3, 3, 15},   {15, 3, 15},  {27, 15, 15}, {27, 27, 15},
        {15, 27, 15}, {15, 27, 27}, {15, 15, 27}, {27, 15, 27}, {39, 15, 15}, {39, 27, 15},
        {39, 39, 15}, {27, 39, 15}, {15, 39, 15}, {15, 39, 27}, {15, 39, 39}, {15, 27, 39},
        {15, 15, 39}, {27, 15, 39}, {39, 15, 39}, {39, 15, 27}, {51, 15, 15}, {51, 27, 15},
        {51, 39, 15}, {51, 51, 15}, {39, 51, 15}, {27, 51, 15}};
    // clang-format on
    for (int i = 0; i < 46; ++i) set(t, 160 + i, set160[i]);
    set(t, 206, {63, 63, 63});
    set(t, 207, {63, 0, 63});
    // The stripe gradient: black to red and back.
    ramp(t, 208, {0, 0, 0}, 231, {45, 0, 0});
    ramp(t, 232, {45, 0, 0}, 255, {0, 0, 0});
    return t;
}

}  // namespace

constexpr std::array<std::uint8_t, 768> palette_table = make_palette_table();

}  // namespace zuv
