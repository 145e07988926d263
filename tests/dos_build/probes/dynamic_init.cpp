// Must not build: a static initialised at run time would never be
// initialised, since nothing runs constructors.
namespace zuv {
volatile int seed = 3;
int twice = seed * 2;
int zuv_main() { return twice; }
void keyboard_handler() {}
}  // namespace zuv
