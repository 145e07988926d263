// The Esc key watch and the takeover of the keyboard interrupt.
#pragma once

#include <cstdint>

#include "hw/hw.h"

namespace zuv {

// Set to 1 by keyboard_handler when Esc goes down; never cleared. In the
// DOS build the program has one segment, so it lives beside the handler.
extern volatile std::uint8_t exit_requested;

extern std::uint8_t saved_interrupt_mask;
extern hw::FarPtr saved_keyboard_vector;

void install_keyboard_handler();
void remove_keyboard_handler();

} // namespace zuv
