// Must build: calls each memory function of the DOS runtime (through
// pointers, so GCC cannot expand them inline), which links them all into the
// program and puts them through the instruction check.
#include <cstddef>
#include <cstdint>

#include "hw/hw.h"

extern "C" {
void* memcpy(void*, const void*, std::size_t);
void* memset(void*, int, std::size_t);
void* memmove(void*, const void*, std::size_t);
int memcmp(const void*, const void*, std::size_t);
}

namespace zuv {
namespace {
void* (*volatile copy)(void*, const void*, std::size_t) = memcpy;
void* (*volatile fill)(void*, int, std::size_t) = memset;
void* (*volatile move)(void*, const void*, std::size_t) = memmove;
int (*volatile compare)(const void*, const void*, std::size_t) = memcmp;
std::uint8_t buffer[64];
}  // namespace

int zuv_main() {
    fill(buffer, 1, 16);
    copy(buffer + 32, buffer, 16);
    move(buffer + 1, buffer, 16);
    return compare(buffer, buffer + 32, 16) == 0 ? 0 : 1;
}

void keyboard_handler() { hw::out8(0x20, 0x20); }

}  // namespace zuv
