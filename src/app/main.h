// The program's spine: start-up, the frame loop and shutdown.
#pragma once

#include <cstdint>

namespace zuv {

inline constexpr std::uint16_t refusal_message_length = 110;
// The text written when no VGA-class adapter is found (the bytes are the
// message; the terminating NUL is not written).
extern const char refusal_message[refusal_message_length + 1];

// The stages of a pass of the frame loop in their order, each marked where it
// begins (hw::mark_stage) for the simulated PC's beam report; `loop_end`
// marks the way out of the loop.
enum class Stage : std::uint8_t {
    compute_bar_table = 1,
    clear_bar_row,
    wait_in_retrace,
    offset_zero,
    rotate_stripes,
    draw_bars,
    split_screen,
    scroll_step,
    exit_test,
    loop_end,
};

// Sets the 320 bytes of the bar row to colour 0.
void clear_bar_row();

// One pass of the frame loop.
void run_frame();

}  // namespace zuv
