#include "app/keyboard.h"

#include "hw/hw.h"
#include "shared/state.h"

namespace zuv {

namespace {
constexpr std::uint16_t pic_command_port = 0x20;
constexpr std::uint16_t pic_mask_port = 0x21;
constexpr std::uint8_t end_of_interrupt = 0x20;
constexpr std::uint16_t keyboard_data_port = 0x60;
constexpr std::uint16_t keyboard_control_port = 0x61;
constexpr std::uint8_t keyboard_ack_bit = 0x80;
constexpr std::uint8_t esc_make_code = 0x01;

// Every line but the keyboard's is held off while the loop runs. The keyboard
// line keeps its own bit as found; if it was masked, Esc could never end the
// loop, so it is let through here too and the original mask comes back on exit.
constexpr std::uint8_t mask_all_but_keyboard = 0xFD;

// The vector table entry of interrupt 09h: offset word, then segment word.
constexpr std::uint16_t keyboard_vector_offset = 0x09 * 4;

// The master 8259's mask and the vector 09h entry as found at start-up.
std::uint8_t saved_interrupt_mask = 0;
hw::FarPtr saved_keyboard_vector = {0, 0};
}  // namespace

// The DOS build runs the same steps in assembly (hw/dos/keyboard_entry.S).
void keyboard_handler() {
    const std::uint8_t code = hw::in8(keyboard_data_port);
    if (code == esc_make_code) exit_requested = 1;
    const std::uint8_t control = hw::in8(keyboard_control_port);
    hw::out8(keyboard_control_port, std::uint8_t(control | keyboard_ack_bit));
    hw::out8(keyboard_control_port, control);
    hw::out8(pic_command_port, end_of_interrupt);
}

void install_keyboard_handler() {
    hw::disable_interrupts();
    saved_interrupt_mask = hw::in8(pic_mask_port);
    hw::out8(pic_mask_port, std::uint8_t((saved_interrupt_mask | mask_all_but_keyboard) & mask_all_but_keyboard));
    saved_keyboard_vector.offset = hw::peek16(0, keyboard_vector_offset);
    saved_keyboard_vector.segment = hw::peek16(0, keyboard_vector_offset + 2);
    const hw::FarPtr entry = hw::keyboard_entry();
    hw::poke16(0, keyboard_vector_offset, entry.offset);
    hw::poke16(0, keyboard_vector_offset + 2, entry.segment);
    hw::enable_interrupts();
}

void remove_keyboard_handler() {
    hw::disable_interrupts();
    hw::poke16(0, keyboard_vector_offset, saved_keyboard_vector.offset);
    hw::poke16(0, keyboard_vector_offset + 2, saved_keyboard_vector.segment);
    hw::out8(pic_mask_port, saved_interrupt_mask);
    hw::enable_interrupts();
}

}  // namespace zuv
