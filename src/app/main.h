// The program's spine: start-up, the frame loop and shutdown.
#pragma once

#include <cstdint>

namespace zuv {

inline constexpr std::uint16_t refusal_message_length = 110;
// The text written when no VGA-class adapter is found (the bytes are the
// message; the terminating NUL is not written).
extern const char refusal_message[refusal_message_length + 1];

// Sets the 320 bytes of the bar row to colour 0.
void clear_bar_row();

// One pass of the frame loop.
void run_frame();

} // namespace zuv
