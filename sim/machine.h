// The simulated PC: a VGA-class adapter scanned out scanline by scanline, an
// 8259, the timer, a keyboard controller, a megabyte of memory with its
// interrupt vector table, and just enough BIOS and DOS for the program that
// runs on it. The chips are joined by a bus and read one clock.
//
// Time moves only when something drives the bus: each port access and each
// video memory access costs a number of dot clocks (and, with the emulated
// CPU, each instruction its own). Everything the raster does (status bits,
// start-address latch, per-row Offset, per-scanline sampling of memory and
// DAC) follows from the dot clock.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/bios.h"
#include "sim/board.h"
#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/dos.h"
#include "sim/frame.h"
#include "sim/keyboard_controller.h"
#include "sim/memory.h"
#include "sim/native_cpu.h"
#include "sim/pic.h"
#include "sim/stop.h"
#include "sim/timer.h"
#include "sim/vga.h"
#include "sim/vga_card.h"
#include "sim/watch.h"

namespace sim {

// The most memory wait states a board here has.
inline constexpr unsigned max_wait_states = 4;

struct Config {
    // The VGA card, as what its accesses take on its bus.
    VgaCard vga = default_vga_card();
    // The board, with the clocks its buses run at and its DRAM refresh; none
    // for the bare machine that the native build runs on (bare_costs()).
    std::optional<Board> board;
    // Wait states of each bus cycle to the board's memory (RAM). The emulated
    // 386 models pay them on every code fetch and data access; the 486 runs
    // from its cache and the native build's own code costs nothing, so they
    // change nothing there.
    std::uint8_t wait_states = 0;
    // The keyboard sends each byte serially, in 1.1 ms (false: a byte waiting
    // behind another comes in as soon as that one is read).
    bool keyboard_serial = true;
    // The adapter fetches display memory ahead of the beam, by the card's
    // lead (false: it shows memory as the beam reaches it).
    bool read_ahead = true;
    // Overrides, in dot clocks (0: as the card and the board have it): every
    // port access, and every access of video memory, byte or word.
    std::uint32_t io_cost = 0;
    std::uint32_t vram_cost = 0;
    // What INT 10h AX=1A00h reports in BL (08h: VGA with analog colour display).
    std::uint8_t display_code = 0x08;
    // A BIOS without function 1Ah leaves BX as it was.
    bool bios_has_display_code = true;
    // The video mode the machine is in when the program starts (03h, 01h or 13h).
    std::uint8_t start_mode = mode_text80;
    // The master 8259's mask at the DOS prompt: timer, keyboard, cascade and
    // the floppy controller enabled.
    std::uint8_t start_mask = 0xB8;
    // Dot clock (position in the frame) at which the program starts.
    std::uint64_t start_dot = 0;
    // The waits read the status one read at a time instead of charging each
    // run of reads whose outcome cannot change at once (the same reads,
    // times and interrupts, only slower).
    bool one_read_at_a_time = false;
    // The adapter's character generator: 256 glyphs of 16 rows, glyph index =
    // character code. The machine reads no files; its driver loads the font.
    Glyphs glyphs{};
};

// A processor other than the host's that runs the program (the emulated
// CPU): it takes interrupts itself, between its instructions.
class Processor {
public:
    virtual bool interrupts_enabled() const = 0;

protected:
    ~Processor() = default;
};

// What each access costs on the machine that `config` describes: the card's
// figures at the board's clocks (and a board's port 8 BCLK), or, on the bare
// machine, at the AT's 8.33 MHz as the machine's first version priced them
// (bare_costs()); the overrides win. A card for a local bus on a board
// without one is refused with std::invalid_argument.
BusCosts bus_costs(const Config& config);
// The bare machine's figures: 3 dots a BCLK (8.33 MHz, 3.02 dots, rounded)
// for memory, 25 dots an 8-BCLK I/O access, a local-bus clock at 33.3 MHz.
BusCosts bare_costs(const VgaCard& card);

class Machine {
public:
    explicit Machine(Config config = {});
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // ---- What the native build of the program does (through the seam) ------
    std::uint8_t in8(std::uint16_t port) { return bus_.in8(port); }
    void out8(std::uint16_t port, std::uint8_t value) { bus_.out8(port, value); }
    void out16(std::uint16_t port, std::uint16_t value) { bus_.out16(port, value); }
    // Reads `port` for as long as a bit of `mask` is set (clear) in it.
    void wait_while_set(std::uint16_t port, std::uint8_t mask) { bus_.wait_while(port, mask, true); }
    void wait_while_clear(std::uint16_t port, std::uint8_t mask) { bus_.wait_while(port, mask, false); }
    std::uint8_t read8(std::uint16_t segment, std::uint16_t offset) { return bus_.read8(linear(segment, offset)); }
    std::uint16_t read16(std::uint16_t segment, std::uint16_t offset) {
        return bus_.read16(linear(segment, offset), linear(segment, std::uint16_t(offset + 1)));
    }
    void write8(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
        bus_.write8(linear(segment, offset), value);
    }
    void write16(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
        bus_.write16(linear(segment, offset), linear(segment, std::uint16_t(offset + 1)), value);
    }
    void cli() { native_cpu_.cli(); }
    void sti() {
        native_cpu_.sti();
        bus_.after_access();
    }
    // INT 10h services.
    void bios_set_mode(std::uint8_t mode) { bios_.set_mode(mode); }
    void bios_set_cursor(std::uint8_t page, std::uint8_t row, std::uint8_t col) { bios_.set_cursor(page, row, col); }
    // AX=1A00h: returns BX after the call, given BX before it.
    std::uint16_t bios_read_display_code(std::uint16_t bx_before) { return bios_.read_display_code(bx_before); }
    // DOS: write to standard output, each byte in the time DOS takes to
    // write it (so that a run's frames bound what a program can write); end
    // with a status.
    void dos_write(const char* bytes, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            bus_.charge(dos_output_dots_per_byte);
            dos_.put_stdout(bytes[i]);
        }
    }
    void dos_exit(int status) { dos_.exit(status); }
    // The program marks where a stage of its frame loop begins; it costs no
    // time (on DOS it is no code).
    void mark_stage(std::uint8_t stage) {
        for (const auto& observer : stage_observers_) observer(stage, bus_.clock().now);
    }

    // Native code that the processor can enter through the vector table.
    void register_entry(Far address, std::function<void()> entry) {
        native_cpu_.register_entry(address, std::move(entry));
    }

    // ---- What the driver does ------------------------------------------------
    // Called at the start of each vertical retrace with the frame just scanned.
    void set_frame_sink(std::function<void(const Frame&)> sink) { bus_.vga().set_frame_sink(std::move(sink)); }
    // Called after every port access (for tests; costs a test per access).
    // It sees every read of the waits, which then make them one by one.
    void set_port_observer(std::function<void(const PortAccess&)> observer) {
        bus_.set_port_observer(std::move(observer));
    }
    // Called after every port access but the reads of the waits.
    void set_port_observer_without_polls(std::function<void(const PortAccess&)> observer) {
        bus_.set_port_observer(std::move(observer), false);
    }
    // Called after every store the program makes (instead of any called so
    // far; for tests).
    void set_store_observer(std::function<void(const StoreAccess&)> observer) {
        store_observers_.clear();
        bus_.set_store_observer({});
        if (observer) add_store_observer(std::move(observer));
    }
    // Called too, after those there are: the beam report and raster time's
    // marks of late stores can watch one run together.
    void add_store_observer(std::function<void(const StoreAccess&)> observer) {
        store_observers_.push_back(std::move(observer));
        if (store_observers_.size() == 1) {
            bus_.set_store_observer(store_observers_.front());
        } else {
            bus_.set_store_observer([this](const StoreAccess& a) {
                for (const auto& o : store_observers_) o(a);
            });
        }
    }
    // Called after every port write, beside any port observer (the reads of
    // the waits stay unobserved).
    void add_port_write_observer(std::function<void(const PortAccess&)> observer);
    // Called with the stage and the dot clock at every stage mark (instead of
    // any called so far).
    void set_stage_observer(std::function<void(std::uint8_t, std::uint64_t)> observer) {
        stage_observers_.clear();
        add_stage_observer(std::move(observer));
    }
    // Called too, after those there are: the beam report and the window's
    // stage overlay can watch one run together.
    void add_stage_observer(std::function<void(std::uint8_t, std::uint64_t)> observer) {
        stage_observers_.push_back(std::move(observer));
    }
    // Called for every byte the program writes to standard output, as DOS
    // writes it; none is kept then.
    void set_stdout_sink(std::function<void(char)> sink) { dos_.set_stdout_sink(std::move(sink)); }
    // A scan code that arrives at the keyboard controller at a given dot clock.
    void queue_scancode(std::uint8_t code, std::uint64_t at_dot) { bus_.keyboard().queue(code, at_dot); }
    // Lets time run without the program (e.g. after it ended): frames keep coming.
    void idle_until(std::uint64_t dot) { bus_.idle_until(dot); }

    // ---- What tests and the host look at ----------------------------------------
    const Config& config() const { return config_; }
    std::uint64_t now() const { return bus_.clock().now; }
    std::uint64_t frames_completed() const { return bus_.vga().frames_completed(); }
    std::uint32_t scanline() const { return bus_.vga().scanline(); }  // 0..448
    std::uint64_t frame_of(std::uint64_t dot) const { return dot / dots_per_frame; }
    std::uint64_t frame_start(std::uint64_t frame) const { return frame * dots_per_frame; }

    std::uint8_t mem8(std::uint32_t linear) const { return bus_.memory().get8(linear); }
    std::uint16_t mem16(std::uint32_t linear) const { return bus_.memory().get16(linear); }
    void set_mem8(std::uint32_t linear, std::uint8_t v) { bus_.memory().set8(linear, v); }
    void set_mem16(std::uint32_t linear, std::uint16_t v) { bus_.memory().set16(linear, v); }
    const std::vector<std::uint8_t>& memory() const { return bus_.memory().bytes(); }
    Far vector(int n) const { return bus_.memory().vector(n); }

    const Palette& dac() const { return bus_.vga().dac(); }
    void set_dac(const Palette& p) { bus_.vga().set_dac(p); }
    std::uint8_t video_mode() const { return bus_.vga().mode(); }
    std::uint8_t crtc(int index) const { return bus_.vga().crtc(index); }
    std::uint16_t start_address() const { return bus_.vga().start_address(); }

    std::uint8_t pic_mask() const { return bus_.pic().mask(); }
    std::uint8_t pic_pending() const { return bus_.pic().pending(); }
    std::uint8_t pic_in_service() const { return bus_.pic().in_service(); }
    bool interrupts_enabled() const {
        return processor_ ? processor_->interrupts_enabled() : native_cpu_.interrupts_enabled();
    }
    std::uint64_t keyboard_acks() const { return bus_.keyboard().acks(); }
    // Status reads the waits have made.
    std::uint64_t wait_polls() const { return bus_.wait_polls(); }

    // BIOS state.
    std::uint8_t shift_flags() const { return bios_.shift_flags(); }
    std::vector<std::uint16_t> bios_key_buffer() const { return bios_.key_buffer(); }  // oldest first
    std::uint32_t tick_count() const { return bios_.tick_count(); }
    std::uint8_t cursor_row() const { return bios_.cursor_row(); }
    std::uint8_t cursor_col() const { return bios_.cursor_col(); }

    // DOS state: what the program wrote to standard output while no sink
    // took it.
    const std::string& stdout_bytes() const { return dos_.stdout_bytes(); }

    // When the program's keyboard handler came into vector 09h (a dot clock),
    // or -1 while the BIOS's handler is there: see Watch::keyboard_taken_at.
    std::int64_t keyboard_taken_at() const { return watch_.keyboard_taken_at(); }

    const std::vector<Fault>& faults() const { return watch_.faults(); }
    std::size_t fault_count(Fault::Kind kind) const { return watch_.count(kind); }

    // The text screen as it stands (mode 03h page 0): 4000 bytes.
    std::vector<std::uint8_t> text_page() const;
    // The last complete frame handed out.
    const Frame& last_frame() const { return bus_.vga().last_frame(); }

    // ---- The chips, for a processor that drives the bus itself ------------------
    Bus& bus() { return bus_; }
    const Bus& bus() const { return bus_; }
    Memory& memory_map() { return bus_.memory(); }
    Pic& pic() { return bus_.pic(); }
    Bios& bios() { return bios_; }
    Dos& dos() { return dos_; }
    Watch& watch() { return watch_; }
    // The memory that belongs to the program itself (Watch::set_program_memory):
    // stores there outside the vector table are its own business, and the
    // bus may leave the watch out of them.
    void set_program_memory(std::uint32_t begin, std::uint32_t end) {
        watch_.set_program_memory(begin, end);
        bus_.set_quiet_stores(std::max(begin, ivt_end), end);
    }
    // Native code at an address (the BIOS's handlers), or null.
    const std::function<void()>* native_entry(Far address) const { return native_cpu_.entry_at(address); }
    // Hands the taking of interrupts to another processor for good.
    void attach_processor(const Processor* processor);

private:
    Config config_;
    Bus bus_;
    Watch watch_;
    NativeCpu native_cpu_;
    Bios bios_;
    Dos dos_;
    const Processor* processor_ = nullptr;
    std::vector<std::function<void(std::uint8_t, std::uint64_t)>> stage_observers_;
    std::vector<std::function<void(const StoreAccess&)>> store_observers_;
    std::vector<std::function<void(const PortAccess&)>> port_write_observers_;
};

}  // namespace sim
