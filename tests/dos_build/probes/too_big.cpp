// Must not build: this bss leaves no room for the stack below 0FFFEh.
#include <cstdint>

namespace zuv {
volatile std::uint8_t table[63 * 1024];
int zuv_main() { return table[100]; }
void keyboard_handler() {}
}  // namespace zuv
