// The keyboard controller (8042) and port 61h: scan codes arrive at the times
// they were queued for, one at a time; each raises IRQ 1 and waits in the data
// port until it is read. A pulse on bit 7 of port 61h acknowledges it to the
// keyboard.
#pragma once

#include <cstdint>
#include <deque>

#include "sim/clock.h"
#include "sim/pic.h"

namespace sim {

inline constexpr std::uint16_t kbd_data_port = 0x60;
inline constexpr std::uint16_t system_control_port = 0x61;
inline constexpr std::uint16_t kbd_status_port = 0x64;
inline constexpr std::uint8_t system_control_kbd_ack = 0x80;  // port 61h bit 7
// Status: output buffer full (bit 0), system flag, keyboard enabled.
inline constexpr std::uint8_t kbd_status_idle = 0x1C;
inline constexpr std::uint8_t kbd_status_output_full = 0x01;

class KeyboardController {
public:
    KeyboardController(Clock& clock, Pic& pic) : clock_(clock), pic_(pic) {}

    // A scan code that arrives at a given dot clock.
    void queue(std::uint8_t code, std::uint64_t at_dot);
    // Takes in the next scan code once it is due and the data port is free.
    void arrivals(std::uint64_t now);
    // When arrivals() next has work (never while a byte waits to be read).
    std::uint64_t next_arrival() const { return next_arrival_; }

    std::uint8_t read(std::uint16_t port);
    void write(std::uint16_t port, std::uint8_t value);

    std::uint64_t acks() const { return acks_; }

private:
    struct Queued {
        std::uint64_t at;
        std::uint8_t code;
    };
    Clock& clock_;
    Pic& pic_;
    // When the next scan code comes in (kept, since the bus asks at every
    // scanline).
    void update_next_arrival() { next_arrival_ = full_ || queue_.empty() ? UINT64_MAX : queue_.front().at; }

    std::deque<Queued> queue_;
    std::uint64_t next_arrival_ = UINT64_MAX;
    bool full_ = false;
    std::uint8_t data_ = 0;
    std::uint8_t port61_ = 0x30;
    std::uint64_t acks_ = 0;
};

}  // namespace sim
