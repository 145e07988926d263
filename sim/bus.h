// The bus: what drives the machine (the native build through its seam, or the
// emulated CPU) reaches the chips through it. It decodes port and memory
// addresses, charges each access its cost in dot clocks, lets the chips catch
// up with the clock, and after each access lets the processor take a pending
// interrupt.
//
// An access takes its cost; its effect happens at its end.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "sim/board.h"
#include "sim/clock.h"
#include "sim/keyboard_controller.h"
#include "sim/memory.h"
#include "sim/phase_bound.h"
#include "sim/pic.h"
#include "sim/refresh.h"
#include "sim/timer.h"
#include "sim/vga.h"
#include "sim/vga_card.h"

namespace sim {

// Default costs of the program's accesses, in dot clocks: the default card's
// (isa16).
inline constexpr std::uint32_t default_io_cost = 25;    // an ISA I/O cycle, about 1 us
inline constexpr std::uint32_t default_vram_cost = 12;  // an ISA memory cycle, about 0.5 us

// What each kind of access costs, in dot clocks: a port of the board's chips,
// a port of the VGA (a byte and a word), a byte and a word of video memory.
// Memory on the board (RAM) costs nothing here: the emulated CPU charges its
// cycles itself.
struct BusCosts {
    std::uint32_t board_port = default_io_cost;
    std::uint32_t vga_port = default_io_cost;
    std::uint32_t vga_port_word = default_io_cost;
    std::uint32_t vram_byte = default_vram_cost;
    std::uint32_t vram_word = default_vram_cost;
    // A word of video memory that the card's bus cannot move in one cycle
    // (at an odd address on a 16-bit bus, across a doubleword on a 32-bit
    // one): two cycles, one for each byte.
    std::uint32_t vram_word_split = default_vram_cost;
    std::uint32_t bus_bytes = 2;  // the card's bus width, for that
};

// A store to memory as seen by an observer.
struct StoreAccess {
    std::uint64_t time;     // dot clock at the end of the store
    std::uint32_t address;  // linear address of its first byte
    std::uint16_t value;
    bool word;
};

// A port access as seen by an observer (tests use this to time what the
// program does).
struct PortAccess {
    std::uint64_t time;  // dot clock at the end of the access
    std::uint16_t port;
    std::uint16_t value;
    bool write;
    bool word;
};

class NativeCpu;

// The bus with the chips on it: the clock, memory, the 8259, the timer, the
// keyboard controller and the adapter; on a board, its DRAM refresh too.
//
// A refresh request (sim/refresh.h) is a chip event. Where the CPU is on the
// bus nearly always (a board without a cache), the refresh cycle holds it
// whatever it does: the clock passes the cycle's dots as the request comes,
// or after the access of the bus under way then has landed. Otherwise the
// refresh takes the bus when it is free, and an access of the bus that comes
// while it holds it waits for its end.
class Bus {
public:
    // `fetch_lead`: dots by which the adapter's display fetch leads the beam.
    Bus(const Glyphs& glyphs, const BusCosts& costs, const std::optional<Board>& board = {},
        std::uint32_t fetch_lead = 0)
        : keyboard_(clock_, pic_),
          vga_(clock_, memory_, glyphs, fetch_lead),
          costs_(costs),
          io_cost_(costs.vga_port),
          io_reciprocal_(io_cost_ && io_cost_ < max_run_io_cost ? (std::uint64_t{1} << 32) / io_cost_ + 1 : 0),
          refresh_holds_cpu_(board && board->cpu_on_the_bus),
          board_(board),
          phase_(board && board->refresh ? refresh_dots(*board) : 0) {}
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    Clock& clock() { return clock_; }
    const Clock& clock() const { return clock_; }
    Memory& memory() { return memory_; }
    const Memory& memory() const { return memory_; }
    Pic& pic() { return pic_; }
    const Pic& pic() const { return pic_; }
    Timer& timer() { return timer_; }
    KeyboardController& keyboard() { return keyboard_; }
    const KeyboardController& keyboard() const { return keyboard_; }
    Vga& vga() { return vga_; }
    const Vga& vga() const { return vga_; }

    // The processor that takes interrupts after each access (the host's, for
    // the native build); none while an emulated CPU takes them between its
    // instructions.
    void set_native_cpu(NativeCpu* cpu) { native_cpu_ = cpu; }

    std::uint8_t in8(std::uint16_t port) {
        // The program polls Input Status 1 thousands of times a frame.
        if (port == input_status_1_port && !port_observer_) {
            begin_access(io_cost_);
            const std::uint64_t now = clock_.now + io_cost_;
            clock_.now = now;
            if (now >= clock_.next_event) run_events();
            const std::uint8_t v = vga_.input_status_1(now);
            status_read(now, v);
            after_access();
            return v;
        }
        return in8_other(port);
    }
    std::uint16_t in16(std::uint16_t port);
    // Reads `port` for as long as a bit of `mask` is set (`while_set`) or
    // clear in what it reads: the status polls of a wait, each an ordinary
    // port read costing io_cost, its value taken at the end of the access and
    // followed by any interrupt that is due. Between two chip events nothing
    // can raise an interrupt, and Input Status 1 changes only at dot 640 and
    // as a scanline begins, so a run of reads whose outcome cannot change is
    // charged in one step: the number of reads, the time and the interrupts
    // come out as if each read were made on its own. With an observer that
    // sees the polls, or one_read_at_a_time set, every read is made.
    void wait_while(std::uint16_t port, std::uint8_t mask, bool while_set);
    void out8(std::uint16_t port, std::uint8_t value);
    void out16(std::uint16_t port, std::uint16_t value);

    // Memory at linear addresses; a word's bytes are at `a` and `b` (the
    // offset wraps within its segment).
    std::uint8_t read8(std::uint32_t a) {
        access(byte_cost_of(a));
        const std::uint8_t v = memory_.get8(a);
        after_access();
        return v;
    }
    // A word with one byte in the adapter's memory and one outside is a byte
    // cycle on each side.
    std::uint16_t read16(std::uint32_t a, std::uint32_t b) {
        if (in_video_memory(a) != in_video_memory(b)) {
            const std::uint8_t first = read8(a);
            return std::uint16_t(first | (read8(b) << 8));
        }
        access(word_cost_of(a));
        const std::uint16_t v = std::uint16_t(memory_.get8(a) | (memory_.get8(b) << 8));
        after_access();
        return v;
    }
    void write8(std::uint32_t a, std::uint8_t value);
    // The program's stores to video memory come by the thousand a frame, so
    // the word store is inline.
    void write16(std::uint32_t a, std::uint32_t b, std::uint16_t value) {
        if (in_video_memory(a) != in_video_memory(b)) {
            write8(a, std::uint8_t(value));
            write8(b, std::uint8_t(value >> 8));
            return;
        }
        access(word_cost_of(a));
        outside_video(a);
        outside_video(b);
        if (in_graphics(a)) vga_.store16(a, b, value);
        memory_.set8(a, std::uint8_t(value));
        memory_.set8(b, std::uint8_t(value >> 8));
        if (store_observer_) store_observer_({clock_.now, a, value, true});
        after_access();
    }

    // Time that passes without an access of its own (the work of a BIOS
    // service, an instruction's own clocks); interrupts may be taken after it.
    void charge(std::uint64_t dots) {
        tick(dots);
        after_access();
    }
    // Lets time run without the program: frames keep coming.
    void idle_until(std::uint64_t dot);

    std::uint64_t now() const { return clock_.now; }
    const BusCosts& costs() const { return costs_; }
    // A byte access of the VGA's ports (the status reads of the waits).
    std::uint32_t io_cost() const { return io_cost_; }
    std::uint32_t port_cost(std::uint16_t port) const {
        return is_vga_port(port) ? costs_.vga_port : costs_.board_port;
    }
    std::uint32_t port_word_cost(std::uint16_t port) const {
        return is_vga_port(port) ? costs_.vga_port_word : costs_.board_port;
    }
    std::uint32_t byte_cost_of(std::uint32_t a) const { return in_video_memory(a) ? costs_.vram_byte : 0; }
    std::uint32_t word_cost_of(std::uint32_t a) const {
        if (!in_video_memory(a)) return 0;
        return (a & (costs_.bus_bytes - 1)) == costs_.bus_bytes - 1 ? costs_.vram_word_split : costs_.vram_word;
    }
    // What a read of `port` costs.
    std::uint32_t port_read_cost(std::uint16_t port) const { return port_cost(port); }
    // Whether a read of the board's memory (outside video memory) made at
    // any dot from now until the next chip event would do nothing but read
    // its bytes: no refresh holds the bus, and no processor takes interrupts
    // after accesses. A processor may then read it without moving the clock.
    bool ram_reads_free() const { return clock_.now >= refresh_busy_until_ && !native_cpu_; }
    // Whether a store of a byte there at `a`, made the same way, would do
    // nothing but store it: besides, no observer of stores, and `a` where the
    // observer of stores outside video memory takes no note of them.
    bool ram_store_free(std::uint32_t a) const {
        return ram_reads_free() && !store_observer_ &&
               (!outside_video_observer_ || (a >= quiet_stores_begin_ && a < quiet_stores_end_));
    }
    // Whether no observer sees the reads of Input Status 1 and no refresh
    // holds the bus (a processor may then work a run of them out at once,
    // as wait_while does).
    bool status_reads_unobserved() const { return !port_observer_ && clock_.now >= refresh_busy_until_; }

    // `polls`: whether the observer also sees each read of wait_while (it
    // then makes them one by one).
    void set_port_observer(std::function<void(const PortAccess&)> o, bool polls = true) {
        port_observer_ = std::move(o);
        polls_observed_ = port_observer_ && polls;
    }
    // Makes wait_while read one read at a time, as a processor does.
    void set_one_read_at_a_time(bool on) { one_read_at_a_time_ = on; }
    // Reads made by wait_while so far.
    std::uint64_t wait_polls() const { return wait_polls_; }
    void set_store_observer(std::function<void(const StoreAccess&)> o) { store_observer_ = std::move(o); }
    // Called after each port write, beside the port observer.
    void set_port_write_observer(std::function<void(const PortAccess&)> o) { write_observer_ = std::move(o); }
    // Called with the address of each byte the program stores outside video
    // memory, before it lands (the machine's watch judges them).
    void set_outside_video_observer(std::function<void(std::uint32_t)> o) { outside_video_observer_ = std::move(o); }
    // Stores outside video memory at [begin, end) that its observer takes no
    // note of (none until set).
    void set_quiet_stores(std::uint32_t begin, std::uint32_t end) {
        quiet_stores_begin_ = begin;
        quiet_stores_end_ = end;
    }

    void tick(std::uint64_t dots) {
        clock_.now += dots;
        if (clock_.now >= clock_.next_event) run_events();
    }
    void after_access();
    // Every chip catches up with the clock.
    void run_events();

    // The board the bus is on (null: the bare machine).
    const Board* board() const { return board_ ? &*board_ : nullptr; }
    // The refresh's requests begin (at power-on, where the clock stands).
    void start_refresh() { refresh_.power_on(board(), clock_.now); }
    std::uint64_t next_refresh() const { return refresh_.next_request(); }
    // How late what is done now could come over every phase a run can meet.
    const PhaseBound& phase_bound() const { return phase_; }
    std::uint64_t latest_now() const { return phase_.latest(clock_.now, refresh_stall_dots_); }
    // A processor worked reads of Input Status 1 out in one step (its clock
    // and theirs charged already): all of `status`, the first ending at
    // `first`, the last at `last`.
    void status_reads_in_one_step(std::uint64_t first, std::uint64_t last, std::uint8_t status) {
        status_read(first, status);
        if (last > first) phase_.same_reads(last, refresh_stall_dots_);
    }
    // Dots that refresh cycles have held the CPU, or its accesses, so far.
    std::uint64_t refresh_stall_dots() const { return refresh_stall_dots_; }
    std::uint64_t refreshes() const { return refreshes_; }

private:
    // An access of the bus that takes `dots`: it waits for a refresh that
    // holds the bus, then takes its time.
    void access(std::uint32_t dots) {
        begin_access(dots);
        tick(dots);
    }
    void begin_access(std::uint32_t dots) {
        if (clock_.now < refresh_busy_until_) wait_for_refresh();
        access_ends_ = clock_.now + dots;
        in_access_ = true;
    }
    void wait_for_refresh();
    void take_refreshes();
    void status_read(std::uint64_t t, std::uint8_t v) {
        phase_.status_read(t, v, refresh_stall_dots_, [&] { return vga_.status_changed_at(t); });
    }
    void stall_for_refresh();
    std::uint8_t in8_other(std::uint16_t port);
    std::uint8_t poll(std::uint16_t port);
    std::uint8_t port_read(std::uint16_t port);
    void port_write(std::uint16_t port, std::uint8_t value);
    void observe(std::uint16_t port, std::uint16_t value, bool write, bool word) {
        if (port_observer_) port_observer_({clock_.now, port, value, write, word});
        if (write && write_observer_) write_observer_({clock_.now, port, value, write, word});
    }
    void outside_video(std::uint32_t a) {
        if (!in_video_memory(a) && outside_video_observer_) outside_video_observer_(a);
    }

    Clock clock_;
    Memory memory_;
    Pic pic_;
    Timer timer_;
    KeyboardController keyboard_;
    Vga vga_;
    NativeCpu* native_cpu_ = nullptr;
    BusCosts costs_;
    std::uint32_t io_cost_;  // costs_.vga_port, kept beside the reciprocal
    // A wait's runs of reads are worked out for read costs from 1 to this
    // (beyond it a read takes a good part of a scanline, and they are made
    // one by one). Below it, (dots * io_reciprocal_) >> 32 is dots / io_cost
    // for any dots up to a scanline: a multiplication, where a division would
    // cost as much as the reads it saves.
    static constexpr std::uint32_t max_run_io_cost = 1u << 20;
    std::uint64_t io_reciprocal_;
    std::function<void(const PortAccess&)> port_observer_;
    std::function<void(const PortAccess&)> write_observer_;
    bool polls_observed_ = false;  // the observer sees the reads of the waits
    bool one_read_at_a_time_ = false;
    std::uint64_t wait_polls_ = 0;
    std::function<void(const StoreAccess&)> store_observer_;
    std::function<void(std::uint32_t)> outside_video_observer_;
    std::uint32_t quiet_stores_begin_ = 0, quiet_stores_end_ = 0;

    // DRAM refresh.
    Refresh refresh_;
    bool refresh_holds_cpu_;
    std::optional<Board> board_;
    std::uint64_t access_ends_ = 0;  // when the access of the bus made last ends
    bool in_access_ = false;         // it is under way (until its end has passed)
    // Until when a refresh holds the bus (the accesses wait for it), and a
    // stall for the CPU due when the access under way has landed.
    std::uint64_t refresh_busy_until_ = 0;
    std::uint32_t stall_after_access_ = 0;
    std::uint64_t refresh_stall_dots_ = 0;
    std::uint64_t refreshes_ = 0;
    PhaseBound phase_;
};

}  // namespace sim

#include "sim/native_cpu.h"

namespace sim {

inline void Bus::after_access() {
    in_access_ = false;
    if (stall_after_access_) stall_for_refresh();
    if (pic_.requesting() && native_cpu_ && native_cpu_->ready()) native_cpu_->take_interrupts();
}

}  // namespace sim
