// Must not build: 64-bit division needs libgcc's __udivdi3, which the DOS
// build does not have.
#include <cstdint>

namespace zuv {
volatile std::uint64_t dividend = 1000;
volatile std::uint64_t divisor = 7;
int zuv_main() { return static_cast<int>(dividend / divisor); }
void keyboard_handler() {}
}  // namespace zuv
