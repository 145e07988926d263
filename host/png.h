// PNG files of frames, at the adapter's native resolution: one image row per
// scanline, each 6-bit DAC component c written as (c * 255 + 31) / 63.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace zuv_host {

// A PNG in memory. Indexed (exact, and small) when the frame shows at most
// 256 distinct colours, which is always so when the DAC stood still during
// the frame; otherwise 24-bit RGB.
std::vector<std::uint8_t> encode_frame_png(const sim::Frame& frame);

// 24-bit RGB rows, top to bottom.
std::vector<std::uint8_t> encode_rgb_png(int width, int height, const std::uint8_t* rgb);

// Writes the frame whole or not at all; the reason on failure.
std::optional<std::string> write_frame_png(const sim::Frame& frame, const std::string& path);

} // namespace zuv_host
