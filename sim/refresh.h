// The board's DRAM refresh (sim/board.h has the figures and their sources):
// timer channel 1 asks for a refresh every 18 ticks of 1.193182 MHz, from
// power-on, and each refresh cycle holds the bus for refresh_dots(). The bus
// asks when the next request comes and takes the requests that have come.
#pragma once

#include <cstdint>

#include "sim/board.h"
#include "sim/clock.h"

namespace sim {

class Refresh {
public:
    // `board` null, or its refresh left out: no requests ever.
    void power_on(const Board* board, std::uint64_t now) {
        on_ = board && board->refresh;
        if (!on_) {
            next_ = UINT64_MAX;
            return;
        }
        cycle_dots_ = refresh_dots(*board);
        // The first request after `now`: n * interval_numerator = whole_ *
        // timer_hz + part_.
        const std::uint64_t count = std::uint64_t(uint128(now) * timer_hz / interval_numerator) + 1;
        const uint128 at = uint128(count) * interval_numerator;
        whole_ = std::uint64_t(at / timer_hz);
        part_ = std::uint64_t(at % timer_hz);
        next_ = request_time();
    }
    bool on() const { return on_; }
    // When the next request comes (UINT64_MAX: never).
    std::uint64_t next_request() const { return next_; }
    // The dots of a refresh cycle.
    std::uint32_t cycle_dots() const { return cycle_dots_; }
    // Takes the next request (which has come); returns when it came.
    std::uint64_t take() {
        const std::uint64_t at = next_;
        // The next request's n: its quotient and remainder move by the
        // interval's, with a carry (no division on the way).
        whole_ += interval_numerator / timer_hz;
        part_ += interval_numerator % timer_hz;
        if (part_ >= timer_hz) {
            ++whole_;
            part_ -= timer_hz;
        }
        next_ = request_time();
        return at;
    }

private:
    // Request n comes at n * 18 / 1193182 s, the dot at or after it:
    // n * interval_numerator / timer_hz dots, rounded up.
    static constexpr std::uint64_t interval_numerator = refresh_ticks * dot_clock_hz;
    std::uint64_t request_time() const { return whole_ + (part_ != 0); }

    bool on_ = false;
    std::uint32_t cycle_dots_ = 0;
    // The next request's n * interval_numerator, as a quotient and a
    // remainder of timer_hz.
    std::uint64_t whole_ = 0, part_ = 0;
    std::uint64_t next_ = UINT64_MAX;
};

}  // namespace sim
