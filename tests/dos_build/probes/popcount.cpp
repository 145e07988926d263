// Must not build: __builtin_popcount is a libgcc call for a 386.
namespace zuv {
volatile unsigned bits = 0x5A;
int zuv_main() { return __builtin_popcount(bits); }
void keyboard_handler() {}
}  // namespace zuv
