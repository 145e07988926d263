// Channel 0 of the 8253 timer as the BIOS programs it: it divides 1.193182 MHz
// by 65536 and raises IRQ 0 18.2 times a second.
#pragma once

#include <cstdint>

#include "sim/clock.h"
#include "sim/pic.h"

namespace sim {

// In dot clocks: 65536 * 25175000 / 1193182.
inline constexpr std::uint64_t timer_tick_dots = 1'382'748;

class Timer {
public:
    void start(std::uint64_t now) { next_tick_ = now + timer_tick_dots; }
    std::uint64_t next_tick() const { return next_tick_; }
    void catch_up(std::uint64_t now, Pic& pic) {
        while (now >= next_tick_) {
            pic.raise(timer_irq);
            next_tick_ += timer_tick_dots;
        }
    }

private:
    std::uint64_t next_tick_ = timer_tick_dots;
};

}  // namespace sim
