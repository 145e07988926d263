// The hardware seam on the host: every call goes to the simulated PC that
// run_program() was given.
#include "hw/hw.h"

#include "hw/sim/runner.h"

namespace {

sim::Machine& m() { return *hw_sim::current_machine(); }

// Where the program's keyboard entry lies in the simulated program segment.
constexpr std::uint16_t keyboard_entry_offset = 0x0104;

} // namespace

namespace hw {

std::uint8_t in8(std::uint16_t port) { return m().in8(port); }
void out8(std::uint16_t port, std::uint8_t value) { m().out8(port, value); }
void out16(std::uint16_t port, std::uint16_t value) { m().out16(port, value); }
// The machine works out a wait's run of reads itself.
void wait_while_set(std::uint16_t port, std::uint8_t mask) { m().wait_while_set(port, mask); }
void wait_while_clear(std::uint16_t port, std::uint8_t mask) { m().wait_while_clear(port, mask); }
void out8_string(std::uint16_t port, const std::uint8_t* bytes, std::uint16_t count) {
    for (std::uint16_t i = 0; i < count; ++i) m().out8(port, bytes[i]);
}
void in8_string(std::uint16_t port, std::uint8_t* bytes, std::uint16_t count) {
    for (std::uint16_t i = 0; i < count; ++i) bytes[i] = m().in8(port);
}
void fill16(std::uint16_t segment, std::uint16_t offset, std::uint16_t value, std::uint16_t count) {
    for (std::uint16_t i = 0; i < count; ++i) m().write16(segment, std::uint16_t(offset + 2 * i), value);
}
std::uint8_t peek8(std::uint16_t segment, std::uint16_t offset) { return m().read8(segment, offset); }
std::uint16_t peek16(std::uint16_t segment, std::uint16_t offset) { return m().read16(segment, offset); }
void poke8(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) { m().write8(segment, offset, value); }
void poke16(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) { m().write16(segment, offset, value); }
void disable_interrupts() { m().cli(); }
void enable_interrupts() { m().sti(); }
FarPtr keyboard_entry() { return {keyboard_entry_offset, sim::program_segment}; }
void mark_stage(std::uint8_t stage) { m().mark_stage(stage); }
void bios_set_mode(std::uint8_t mode) { m().bios_set_mode(mode); }
void bios_set_cursor(std::uint8_t page, std::uint8_t row, std::uint8_t col) { m().bios_set_cursor(page, row, col); }
std::uint8_t bios_display_code() { return std::uint8_t(m().bios_read_display_code(0)); }
void dos_write_stdout(const char* bytes, std::uint16_t length) { m().dos_write(bytes, length); }

} // namespace hw

namespace hw_sim {
void register_program_entries(sim::Machine& machine) {
    const hw::FarPtr entry = hw::keyboard_entry();
    machine.register_entry({entry.offset, entry.segment}, [] { zuv::keyboard_handler(); });
}
} // namespace hw_sim
