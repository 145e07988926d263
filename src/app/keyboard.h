// The Esc key watch and the takeover of the keyboard interrupt.
#pragma once

namespace zuv {

void install_keyboard_handler();
void remove_keyboard_handler();

}  // namespace zuv
