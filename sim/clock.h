// The machine's one clock: dot clocks since power-on. Every chip reads it;
// only the bus moves it, by the cost of each access (and the emulated CPU, by
// the cost of each instruction).
#pragma once

#include <cstdint>

namespace sim {

// The VGA's 25.175 MHz dot clock, which the whole machine counts in.
inline constexpr std::uint64_t dot_clock_hz = 25'175'000;

struct Clock {
    std::uint64_t now = 0;
    // The earliest dot at which some chip has work of its own (a scanline
    // begins, the timer ticks, a scan code arrives).
    std::uint64_t next_event = 0;

    void schedule(std::uint64_t at) {
        if (at < next_event) next_event = at;
    }
};

}  // namespace sim
