// PNG files of frames: at the adapter's native resolution, one image row per
// scanline with the shape of its pixels stated (pHYs), or as seen on a 4:3
// monitor with square pixels. Each 6-bit DAC component c is written as
// (c * 255 + 31) / 63.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/options.h"
#include "host/scaling.h"
#include "sim/machine.h"

namespace zuv_host {

// A PNG in memory at the native resolution, with its pixel aspect (5:3 wide
// in mode 13h, 20:27 in text mode). Indexed (exact, and small) when the frame
// shows at most 256 distinct colours, which is always so when the DAC stood
// still during the frame; otherwise 24-bit RGB.
std::vector<std::uint8_t> encode_frame_png(const sim::Frame& frame);

// The frame as seen (seen_picture), indexed where it has at most 256 colours.
std::vector<std::uint8_t> encode_seen_png(const sim::Frame& frame, Size size);

// 24-bit RGB rows, top to bottom.
std::vector<std::uint8_t> encode_rgb_png(int width, int height, const std::uint8_t* rgb);

// Writes the frame whole or not at all, native or (with `seen`) as seen at
// that size; the reason on failure.
std::optional<std::string> write_png(const sim::Frame& frame, const std::string& path, const Size* seen);
std::optional<std::string> write_frame_png(const sim::Frame& frame, const std::string& path);

// A screenshot to `path` as `view` asks (shot_files names the files); the
// reason on failure.
std::optional<std::string> write_shot(const sim::Frame& frame, const std::string& path, ShotView view, Size seen);

}  // namespace zuv_host
