// The state that more than one part of the program uses: owned by one stage,
// read by others. It lives here, below the stages' folders, so that none of
// them includes another's header to reach it.
#pragma once

#include <cstdint>

namespace zuv {

// Byte offset of the bar row, the video row at which the displayed picture
// starts: a multiple of 320 in 0..22080, 0 at start. The scroll step moves it;
// the wave table and the clearing of the bar row read it.
extern std::uint16_t scroll_offset;

// Colour phase of the stripe background, 208..255. Every stripe row drawn
// (by the intro's fill and by the scroll step) advances it; the stripe
// rotation reads it.
inline constexpr std::uint8_t first_stripe_phase = 208;
extern std::uint8_t stripe_phase;

// The background colour of a row drawn now: (207 - stripe_phase) mod 256.
inline std::uint8_t stripe_background() { return std::uint8_t(207 - stripe_phase); }
// One row drawn: the phase moves on, 208 after 255.
inline void advance_stripe_phase() {
    stripe_phase = stripe_phase == 255 ? first_stripe_phase : std::uint8_t(stripe_phase + 1);
}

// Scanlines of the bar area that get a pair of bars.
inline constexpr int bar_scanlines = 200;
// Per scanline k: bar A's offset at [2k], bar B's at [2k + 1], both absolute
// frame-buffer offsets of the bar's leftmost pixel. Written whole by the wave
// table, read by the bar loop in the same frame.
extern std::uint16_t bar_table[2 * bar_scanlines];

// Set to 1 by the keyboard handler when Esc goes down; never cleared; read by
// the frame loop once a pass. In the DOS build the program has one segment,
// so it lives beside the handler.
extern volatile std::uint8_t exit_requested;

}  // namespace zuv
