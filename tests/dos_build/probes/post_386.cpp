// Must not build: BSWAP came with the 486.
namespace zuv {
int zuv_main() {
    unsigned value = 0x12345678;
    asm volatile("bswap %0" : "+r"(value));
    return static_cast<int>(value & 1);
}
void keyboard_handler() {}
}  // namespace zuv
