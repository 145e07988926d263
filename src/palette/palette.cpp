#include "palette/palette.h"

#include "vga/vga.h"

namespace zuv {

void dac_read(std::uint8_t first, std::uint16_t count, std::uint8_t* destination) {
    hw::out8(dac_read_index_port, first);
    hw::in8_string(dac_data_port, destination, std::uint16_t(3 * count));
}

void dac_write(std::uint8_t first, std::uint16_t count, const std::uint8_t* source) {
    hw::out8(dac_write_index_port, first);
    hw::out8_string(dac_data_port, source, std::uint16_t(3 * count));
}

void dac_blank() {
    hw::out8(dac_write_index_port, 0);
    for (std::uint16_t i = 0; i < 768; ++i) hw::out8(dac_data_port, 0);
}

bool step_toward_palette(std::uint8_t* work, const std::uint8_t* target, std::uint16_t count, std::uint8_t threshold) {
    bool done = true;
    for (std::uint16_t i = 0; i < 3 * count; ++i) {
        const std::uint8_t w = work[i];
        const std::uint8_t t = target[i];
        if (w == t) continue;
        done = false;
        if (w > t) {
            work[i] = std::uint8_t(w - 1);
        } else if (std::uint8_t(t - w) > threshold) {
            work[i] = std::uint8_t(w + 1);
        }
    }
    return done;
}

bool step_toward_value(std::uint8_t* work, std::uint16_t count, std::uint8_t value) {
    bool done = true;
    for (std::uint16_t i = 0; i < 3 * count; ++i) {
        const std::uint8_t w = work[i];
        if (w == value) continue;
        done = false;
        work[i] = w > value ? std::uint8_t(w - 1) : std::uint8_t(w + 1);
    }
    return done;
}

}  // namespace zuv
