#include "sim/frame.h"

#include <cstring>

namespace sim {

std::vector<std::uint8_t> to_rgb(const Frame& frame) {
    std::vector<std::uint8_t> rgb(std::size_t(frame.width) * visible_lines * 3);
    std::uint8_t* out = rgb.data();
    std::array<std::uint8_t, 768> lut{};
    int lut_of = -1;  // the palette index lut was made from
    for (std::uint32_t line = 0; line < visible_lines; ++line) {
        if (frame.row_palette[line] != lut_of) {
            lut_of = frame.row_palette[line];
            const Palette& pal = frame.palettes[std::size_t(lut_of)];
            for (int i = 0; i < 768; ++i) lut[i] = dac_to_8bit(pal[i] & 63);
        }
        const std::uint8_t* px = frame.row(int(line));
        for (int x = 0; x < frame.width; ++x) {
            const std::uint8_t* c = &lut[px[x] * 3];
            *out++ = c[0];
            *out++ = c[1];
            *out++ = c[2];
        }
    }
    return rgb;
}

namespace {

// Eight bytes at a time (the last few with zeros after them), each step a
// bijection of the state for a given word, so that frames that differ in one
// word always have different digests; then the length.
std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

std::uint64_t mix(std::uint64_t h, const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        h = mix(h, w);
    }
    if (i < n) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + i, n - i);
        h = mix(h, w);
    }
    return mix(h, n);
}

}  // namespace

std::uint64_t digest(const Frame& frame) {
    // Each DAC seen once, by its contents.
    std::vector<std::uint64_t> dac(frame.palettes.size());
    for (std::size_t i = 0; i < dac.size(); ++i)
        dac[i] = mix(0x243F6A8885A308D3ull, frame.palettes[i].data(), frame.palettes[i].size());
    std::uint64_t h = 0x13198A2E03707344ull;
    for (std::uint32_t line = 0; line < visible_lines; ++line) {
        h = mix(h, frame.row(int(line)), std::size_t(frame.width));
        h = mix(h, dac[frame.row_palette[line]]);
    }
    return h;
}

}  // namespace sim
