#include "shared/state.h"

namespace zuv {

std::uint16_t scroll_offset = 0;
std::uint8_t stripe_phase = first_stripe_phase;
std::uint16_t bar_table[2 * bar_scanlines];
volatile std::uint8_t exit_requested = 0;

}  // namespace zuv
