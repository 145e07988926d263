// The demonstration's own colours: colour c at bytes 3c .. 3c + 2 (red,
// green, blue, 6 bits each). Colour 0 has no entry of its own (it is black).
#pragma once

#include <array>
#include <cstdint>

namespace zuv {

extern const std::array<std::uint8_t, 768> palette_table;

}  // namespace zuv
