// The master 8259 interrupt controller: one request (pending) bit and one
// in-service bit per line, the mask register, and non-specific end of
// interrupt. Lines 0 (timer) and 1 (keyboard) are the ones that exist here.
#pragma once

#include <cstdint>

namespace sim {

inline constexpr std::uint16_t pic_command_port = 0x20;
inline constexpr std::uint16_t pic_mask_port = 0x21;
inline constexpr std::uint8_t pic_nonspecific_eoi = 0x20;
// The BIOS programs the master 8259 to vectors 08h..0Fh.
inline constexpr std::uint8_t pic_vector_base = 0x08;
inline constexpr int timer_irq = 0;
inline constexpr int keyboard_irq = 1;

class Pic {
public:
    void raise(int irq) {
        irr_ |= std::uint8_t(1u << irq);
        update();
    }
    // An unmasked line is pending (whether or not an in-service line of
    // higher priority holds it back). Asked after every bus access, so it is
    // kept up to date rather than worked out.
    bool requesting() const { return requesting_; }
    // The processor's acknowledge cycle: the highest-priority pending,
    // unmasked line that no in-service line blocks goes in service, and its
    // vector is returned; -1 when there is none.
    int acknowledge();

    std::uint8_t read(std::uint16_t port) const { return port == pic_mask_port ? imr_ : irr_; }
    void write(std::uint16_t port, std::uint8_t value);

    std::uint8_t mask() const { return imr_; }
    std::uint8_t pending() const { return irr_; }
    std::uint8_t in_service() const { return isr_; }
    void set_mask(std::uint8_t mask) {
        imr_ = mask;
        update();
    }

private:
    void update() { requesting_ = (irr_ & ~imr_) != 0; }

    std::uint8_t imr_ = 0xFF, irr_ = 0, isr_ = 0;
    bool requesting_ = false;
};

}  // namespace sim
