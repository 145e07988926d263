// Must not build: floating point at run time becomes soft-float calls with
// -mgeneral-regs-only.
namespace zuv {
volatile int value = 5;
int zuv_main() { return static_cast<int>(value * 1.5); }
void keyboard_handler() {}
}  // namespace zuv
