// One frame as the adapter scanned it out, and its colours as RGB.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

// 256 DAC entries of red, green, blue, each 6 bits.
using Palette = std::array<std::uint8_t, 768>;

// 400 visible scanlines (mode 13h doubles each of its 200 pixel rows).
inline constexpr std::uint32_t visible_lines = 400;

// One frame as the adapter scanned it out: 400 rows of colour indices, each
// row with the DAC as it stood when the row was sampled.
struct Frame {
    std::uint64_t number = 0;                // 0 = the first frame completed after power-on
    std::uint8_t mode = 0x03;                // mode at the end of the frame's display
    std::uint16_t width = 720;               // 320 in mode 13h, 720 in text mode
    std::vector<std::uint8_t> pixels;        // 400 * width DAC indices
    std::vector<std::uint16_t> row_palette;  // per scanline: index into palettes
    std::vector<Palette> palettes;           // the DAC contents seen during the frame
    std::uint8_t offset_at_row0 = 40;        // CRTC Offset when scanline 0 began
    std::uint16_t start_address = 0;         // latched start address of this frame

    std::uint8_t at(int line, int x) const { return pixels[std::size_t(line) * width + x]; }
    const std::uint8_t* row(int line) const { return pixels.data() + std::size_t(line) * width; }
    const Palette& palette_of(int line) const { return palettes[row_palette[line]]; }
};

// RGB bytes, width * 400 * 3, each 6-bit component c as (c * 255 + 31) / 63.
std::vector<std::uint8_t> to_rgb(const Frame& frame);

// A 64-bit digest of what the frame shows: every row's colour indices and
// the contents of the DAC that row was shown with. Two runs showed the same
// frame when their digests are equal.
std::uint64_t digest(const Frame& frame);
inline std::uint8_t dac_to_8bit(std::uint8_t c) { return std::uint8_t((c * 255 + 31) / 63); }

}  // namespace sim
