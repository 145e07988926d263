// The machine as the emulated CPU's core reaches it, and all that the core
// reaches of it: memory and ports, each access made at the moment the
// instruction makes it and charged its cost on the bus; time that passes
// (the instructions' own clocks, turned into dots); the interrupt
// controller's request line.
//
// The clocks that pass move the bus's clock lazily: they are kept, and move
// it when anything looks at it (an access, now()), or at once when they
// reach the next chip event, so that every event comes at the clock it came
// at before and nothing sees the clock behind. A run of instructions that
// touch nothing but registers moves no clock of the machine's until it must.
// The program the CPU runs (its loading, its calls of the BIOS and DOS, its
// stage marks) is the business of the layer that wires the core to the
// machine (program.h), not of the core.
//
// A class over the machine's bus rather than an interface of virtual
// functions: every instruction comes through it several times.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/memory.h"
#include "sim/pic.h"
#include "sim/vga.h"

namespace sim::cpu {

class CpuBus {
public:
    // `wait_states`: of each bus cycle to the board's memory; `cpu`: the
    // clock the CPU's clocks are counted in.
    CpuBus(Bus& bus, unsigned wait_states, Frequency cpu)
        : bus_(bus),
          memory_(bus.memory()),
          wait_states_(wait_states),
          dots_(cpu) {}

    // ---- Accesses, each charged as the bus charges it ------------------------
    // Linear addresses; a word's bytes are at `a` and `b` (an offset wraps
    // within its segment).
    // Each is made once the clocks that have passed have moved the clock; it
    // may schedule an event.
    std::uint8_t read8(std::uint32_t a) {
        return on_the_bus([&] { return bus_.read8(a); });
    }
    std::uint16_t read16(std::uint32_t a, std::uint32_t b) {
        return on_the_bus([&] { return bus_.read16(a, b); });
    }
    void write8(std::uint32_t a, std::uint8_t value) {
        on_the_bus([&] { bus_.write8(a, value); });
    }
    void write16(std::uint32_t a, std::uint32_t b, std::uint16_t value) {
        on_the_bus([&] { bus_.write16(a, b, value); });
    }
    std::uint8_t in8(std::uint16_t port) {
        return on_the_bus([&] { return bus_.in8(port); });
    }
    std::uint16_t in16(std::uint16_t port) {
        return on_the_bus([&] { return bus_.in16(port); });
    }
    void out8(std::uint16_t port, std::uint8_t value) {
        on_the_bus([&] { bus_.out8(port, value); });
    }
    void out16(std::uint16_t port, std::uint16_t value) {
        on_the_bus([&] { bus_.out16(port, value); });
    }
    unsigned wait_states() const { return wait_states_; }

    // ---- Time ------------------------------------------------------------------
    // CPU clocks that pass without an access.
    void pass(std::uint64_t clocks) {
        dots_.accumulate(clocks);
        if (dots_.pending() >= until_event_) settle();
    }
    // Moves the bus's clock by the clocks that have passed. Call it before
    // the machine is reached other than through this bus (its BIOS, a stage
    // mark, a fault's record), and resync() after.
    void settle() {
        if (dots_.pending() < until_dot_) return;  // not one whole dot yet
        bus_.tick(dots_.take());
        resync();
    }
    // settle() for an access, whose resync() after it sees to the next
    // event.
    void catch_up() {
        if (dots_.pending() >= until_dot_) bus_.tick(dots_.take());
    }
    // The machine has moved its clock or its next event itself.
    void resync() { until_event_ = dots_.pending_for(bus_.clock().next_event - bus_.clock().now); }
    // CPU clocks, and dots beside them, that pass at once (a run of poll
    // loop iterations worked out in one step).
    void wait(std::uint64_t clocks, std::uint64_t dots) {
        settle();
        bus_.tick(dots_.advance(clocks) + dots);
        resync();
    }
    // Lets time run until the interrupt controller requests (a HLT).
    void wait_for_interrupt() {
        settle();
        const Clock& clock = bus_.clock();
        while (!bus_.pic().requesting()) bus_.tick(std::max<std::uint64_t>(1, clock.next_event - clock.now));
        resync();
    }
    std::uint64_t now() {
        settle();
        return bus_.now();
    }
    // The earliest dot at which a chip has work of its own.
    std::uint64_t next_event() {
        settle();
        return bus_.clock().next_event;
    }
    // CPU clocks in dots, with what has passed settled: for working out where
    // clocks still to come will fall.
    const DotConverter& dots() {
        settle();
        return dots_;
    }

    // ---- Interrupts ------------------------------------------------------------
    bool interrupt_requested() const { return bus_.pic().requesting(); }
    // The acknowledge cycle: the vector, or -1 when nothing is pending.
    int acknowledge_interrupt() { return bus_.pic().acknowledge(); }

    // The board's memory at `a` (a word: its bytes at `a` and `b`), outside
    // video memory, when the read that the bus would make now changes
    // nothing but the clock (Bus::ram_reads_free()): the clocks that have
    // passed stay short of the next chip event, so the clock can move later
    // as it would have moved now. False, having read nothing, otherwise.
    bool read_ram8(std::uint32_t a, std::uint8_t& v) const {
        if (dots_.pending() >= until_event_ || !bus_.ram_reads_free()) return false;
        v = memory_.get8(a);
        return true;
    }
    bool read_ram16(std::uint32_t a, std::uint32_t b, std::uint16_t& v) const {
        if (dots_.pending() >= until_event_ || !bus_.ram_reads_free()) return false;
        v = std::uint16_t(memory_.get8(a) | (memory_.get8(b) << 8));
        return true;
    }

    // A store there, made the same way when the bus's store would change
    // nothing but the memory and the clock (Bus::ram_store_free()).
    bool write_ram8(std::uint32_t a, std::uint8_t v) {
        if (dots_.pending() >= until_event_ || !bus_.ram_store_free(a)) return false;
        memory_.set8(a, v);
        return true;
    }
    bool write_ram16(std::uint32_t a, std::uint32_t b, std::uint16_t v) {
        if (dots_.pending() >= until_event_ || !bus_.ram_store_free(a) || !bus_.ram_store_free(b)) return false;
        memory_.set8(a, std::uint8_t(v));
        memory_.set8(b, std::uint8_t(v >> 8));
        return true;
    }

    // ---- Memory without a bus cycle ---------------------------------------------
    // Code comes from the board's RAM, whose cycles the clock model counts.
    const std::uint8_t* memory() const { return memory_.data(); }
    std::uint8_t peek8(std::uint32_t a) const { return memory_.get8(a); }
    // Rewrites what an instruction has just stored (a mended flags image).
    void poke16(std::uint32_t a, std::uint16_t value) { memory_.set16(a, value); }

    // ---- The status that poll loops read ---------------------------------------
    // Whether no observer sees the reads of Input Status 1 (a run of them may
    // then be worked out at once).
    bool status_reads_unobserved() const { return bus_.status_reads_unobserved(); }
    std::uint32_t port_read_cost(std::uint16_t port) const { return bus_.port_read_cost(port); }
    // Input Status 1 as a read ending at dot `t` finds it, and the dot until
    // which it stays so.
    std::uint8_t status_at(std::uint64_t t, std::uint64_t& until) const { return bus_.vga().status_at(t, until); }
    // Reads of it worked out in one step, their clocks charged already: all
    // of `status`, the first ending at dot `first`, the last at `last` (for
    // the bound over every phase, sim/phase_bound.h).
    void status_reads_in_one_step(std::uint64_t first, std::uint64_t last, std::uint8_t status) {
        bus_.status_reads_in_one_step(first, last, status);
    }

private:
    // An access of the bus, made once the clocks that have passed have moved
    // the clock; what it schedules is seen to after it.
    template <typename Access>
    std::invoke_result_t<Access&> on_the_bus(Access access) {
        catch_up();
        if constexpr (std::is_void_v<decltype(access())>) {
            access();
            resync();
        } else {
            const auto v = access();
            resync();
            return v;
        }
    }

    Bus& bus_;
    Memory& memory_;
    unsigned wait_states_;
    DotConverter dots_;
    // pending() from which the clocks that have passed reach the next chip
    // event, and from which they make one whole dot.
    std::uint64_t until_event_ = 0;
    std::uint64_t until_dot_ = dots_.pending_for(1);
};

}  // namespace sim::cpu
