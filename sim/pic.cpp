#include "sim/pic.h"

namespace sim {

int Pic::acknowledge() {
    const std::uint8_t ready = irr_ & ~imr_;
    for (int i = 0; i < 8; ++i) {
        if (isr_ & (1u << i)) return -1;  // a line of higher or equal priority is in service
        if (ready & (1u << i)) {
            irr_ &= std::uint8_t(~(1u << i));
            isr_ |= std::uint8_t(1u << i);
            update();
            return pic_vector_base + i;
        }
    }
    return -1;
}

void Pic::write(std::uint16_t port, std::uint8_t value) {
    if (port == pic_mask_port) {
        set_mask(value);
        return;
    }
    if (value == pic_nonspecific_eoi) {
        // The highest-priority line in service is done.
        for (int i = 0; i < 8; ++i) {
            if (isr_ & (1u << i)) {
                isr_ &= std::uint8_t(~(1u << i));
                break;
            }
        }
    }
}

}  // namespace sim
