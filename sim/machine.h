// The simulated PC: a VGA-class adapter scanned out scanline by scanline, an
// 8259, a keyboard controller, a megabyte of memory with its interrupt vector
// table, and just enough BIOS and DOS for the program that runs on it.
//
// Time moves only when the program touches the machine: each port access and
// each video memory access costs a number of dot clocks. Everything the raster
// does (status bits, start-address latch, per-row Offset, per-scanline
// sampling of memory and DAC) follows from the dot clock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// ---- Timing -----------------------------------------------------------------

// The VGA's 25.175 MHz dot clock, used by both modes here.
inline constexpr std::uint64_t dot_clock_hz = 25'175'000;
// 800 dots a scanline: 640 of display, 160 of horizontal blanking (31.78 us).
inline constexpr std::uint32_t dots_per_line = 800;
inline constexpr std::uint32_t display_dots = 640;
// 400 visible scanlines (mode 13h doubles each of its 200 pixel rows).
inline constexpr std::uint32_t visible_lines = 400;
// The vertical retrace starts 12 periods after the last visible scanline...
inline constexpr std::uint32_t retrace_start_line = 412;
// ...and lasts 2 periods.
inline constexpr std::uint32_t retrace_lines = 2;
// 35 more periods to the next frame's scanline 0: 449 in all (70.086 Hz).
inline constexpr std::uint32_t lines_per_frame = 449;
inline constexpr std::uint64_t dots_per_frame = std::uint64_t{lines_per_frame} * dots_per_line;
// The PIT's channel 0 divides 1.193182 MHz by 65536: 18.2 ticks a second.
// In dot clocks: 65536 * 25175000 / 1193182.
inline constexpr std::uint64_t timer_tick_dots = 1'382'748;

// Default costs of the program's accesses, in dot clocks.
inline constexpr std::uint32_t default_io_cost = 25;    // an ISA I/O cycle, about 1 us
inline constexpr std::uint32_t default_vram_cost = 12;  // an ISA memory cycle, about 0.5 us

// A mode set clears video memory: 32768 word stores plus a few hundred port
// writes of register tables, at the machine's access costs.
inline constexpr std::uint32_t mode_set_word_stores = 32768;
inline constexpr std::uint32_t mode_set_port_writes = 300;

// ---- Addresses --------------------------------------------------------------

inline constexpr std::uint32_t memory_size = 0x100000;
inline constexpr std::uint32_t ivt_end = 0x400;          // 256 vectors of 4 bytes
inline constexpr std::uint32_t graphics_base = 0xA0000;  // mode 13h frame buffer, 64 KiB
inline constexpr std::uint32_t graphics_size = 0x10000;
inline constexpr std::uint32_t text_base = 0xB8000;      // colour text buffer, 32 KiB
inline constexpr std::uint32_t text_size = 0x8000;

// BIOS data area (segment 40h).
inline constexpr std::uint32_t bda_shift_flags = 0x417;
inline constexpr std::uint32_t bda_kbd_head = 0x41A;
inline constexpr std::uint32_t bda_kbd_tail = 0x41C;
inline constexpr std::uint32_t bda_kbd_buffer = 0x41E;   // 16 words, to 43Dh
inline constexpr std::uint32_t bda_kbd_buffer_end = 0x43E;
inline constexpr std::uint32_t bda_video_mode = 0x449;
inline constexpr std::uint32_t bda_columns = 0x44A;
inline constexpr std::uint32_t bda_cursor_pos = 0x450;   // page 0: column, then row
inline constexpr std::uint32_t bda_tick_count = 0x46C;

// Where the BIOS's own handlers live (segment F000h), and where the program
// is loaded (its PSP segment).
inline constexpr std::uint16_t bios_segment = 0xF000;
inline constexpr std::uint16_t bios_int08_offset = 0xFEA5;
inline constexpr std::uint16_t bios_int09_offset = 0xE987;
inline constexpr std::uint16_t program_segment = 0x1000;

using Palette = std::array<std::uint8_t, 768>;

struct Far {
    std::uint16_t offset = 0;
    std::uint16_t segment = 0;
    std::uint32_t key() const { return (std::uint32_t{segment} << 16) | offset; }
    bool operator==(const Far&) const = default;
};

// Raised by a frame sink (or anything the machine calls) to stop the program
// where it stands; the runner catches it.
struct Stop {};

struct Config {
    std::uint32_t io_cost = default_io_cost;
    std::uint32_t vram_cost = default_vram_cost;
    // What INT 10h AX=1A00h reports in BL (08h: VGA with analog colour display).
    std::uint8_t display_code = 0x08;
    // A BIOS without function 1Ah leaves BX as it was.
    bool bios_has_display_code = true;
    // The video mode the machine is in when the program starts (03h, 01h or 13h).
    std::uint8_t start_mode = 0x03;
    // The master 8259's mask at the DOS prompt: timer, keyboard, cascade and
    // the floppy controller enabled.
    std::uint8_t start_mask = 0xB8;
    // Dot clock (position in the frame) at which the program starts.
    std::uint64_t start_dot = 0;
    // The adapter's character generator: 256 glyphs of 16 rows, glyph index =
    // character code. The machine reads no files; its driver loads the font.
    std::array<std::uint8_t, 4096> glyphs{};
};

// One frame as the adapter scanned it out: 400 rows of colour indices, each
// row with the DAC as it stood when the row was sampled.
struct Frame {
    std::uint64_t number = 0;       // 0 = the first frame completed after power-on
    std::uint8_t mode = 0x03;       // mode at the end of the frame's display
    std::uint16_t width = 720;      // 320 in mode 13h, 720 in text mode
    std::vector<std::uint8_t> pixels;          // 400 * width DAC indices
    std::vector<std::uint16_t> row_palette;    // per scanline: index into palettes
    std::vector<Palette> palettes;             // the DAC contents seen during the frame
    std::uint8_t offset_at_row0 = 40;          // CRTC Offset when scanline 0 began
    std::uint16_t start_address = 0;           // latched start address of this frame

    std::uint8_t at(int line, int x) const { return pixels[std::size_t(line) * width + x]; }
    const std::uint8_t* row(int line) const { return pixels.data() + std::size_t(line) * width; }
    const Palette& palette_of(int line) const { return palettes[row_palette[line]]; }
};

// RGB bytes, width * 400 * 3, each 6-bit component c as (c * 255 + 31) / 63.
std::vector<std::uint8_t> to_rgb(const Frame& frame);
inline std::uint8_t dac_to_8bit(std::uint8_t c) { return std::uint8_t((c * 255 + 31) / 63); }

// Something the machine noticed that the program should not have done.
struct Fault {
    enum class Kind { stray_write, torn_frame, unknown_interrupt_entry, reboot } kind;
    std::uint64_t time = 0;     // dot clock
    std::uint32_t address = 0;  // linear address, frame number or vector
    std::string what;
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

class Machine {
public:
    explicit Machine(Config config = {});
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // ---- What the program does (through the hardware seam) ----------------
    std::uint8_t in8(std::uint16_t port) {
        // The program polls Input Status 1 thousands of times a frame.
        if (port == 0x3DA && !port_observer_) {
            tick(config_.io_cost);
            const std::uint8_t v = input_status_1();
            after_access();
            return v;
        }
        return in8_other(port);
    }
    void out8(std::uint16_t port, std::uint8_t value);
    void out16(std::uint16_t port, std::uint16_t value);
    std::uint8_t read8(std::uint16_t segment, std::uint16_t offset);
    std::uint16_t read16(std::uint16_t segment, std::uint16_t offset);
    void write8(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
    void write16(std::uint16_t segment, std::uint16_t offset, std::uint16_t value);
    void cli();
    void sti();
    // INT 10h services.
    void bios_set_mode(std::uint8_t mode);
    void bios_set_cursor(std::uint8_t page, std::uint8_t row, std::uint8_t col);
    // AX=1A00h: returns BX after the call, given BX before it.
    std::uint16_t bios_read_display_code(std::uint16_t bx_before);
    // DOS: write to standard output.
    void dos_write(const char* bytes, std::size_t length);
    void dos_exit(int status);
    // The program marks where a stage of its frame loop begins; it costs no
    // time (on DOS it is no code).
    void mark_stage(std::uint8_t stage) {
        if (stage_observer_) stage_observer_(stage, now_);
    }

    // Native code that the processor can enter through the vector table.
    void register_entry(Far address, std::function<void()> entry);

    // ---- What the driver does ------------------------------------------------
    // Called at the start of each vertical retrace with the frame just scanned.
    void set_frame_sink(std::function<void(const Frame&)> sink) { frame_sink_ = std::move(sink); }
    // Called after every port access (for tests; costs a test per access).
    void set_port_observer(std::function<void(const PortAccess&)> observer) {
        port_observer_ = std::move(observer);
    }
    // Called after every store the program makes (for tests).
    void set_store_observer(std::function<void(const StoreAccess&)> observer) {
        store_observer_ = std::move(observer);
    }
    // Called with the stage and the dot clock at every stage mark.
    void set_stage_observer(std::function<void(std::uint8_t, std::uint64_t)> observer) {
        stage_observer_ = std::move(observer);
    }
    // Called for every byte the program writes to standard output.
    void set_stdout_sink(std::function<void(char)> sink) { stdout_sink_ = std::move(sink); }
    // A scan code that arrives at the keyboard controller at a given dot clock.
    void queue_scancode(std::uint8_t code, std::uint64_t at_dot);
    // Lets time run without the program (e.g. after it ended): frames keep coming.
    void idle_until(std::uint64_t dot);

    // ---- What tests and the host look at ----------------------------------------
    const Config& config() const { return config_; }
    void set_io_cost(std::uint32_t dots) { config_.io_cost = dots; }
    void set_vram_cost(std::uint32_t dots) { config_.vram_cost = dots; }
    std::uint64_t now() const { return now_; }
    std::uint64_t frames_completed() const { return frames_completed_; }
    std::uint32_t scanline() const { return line_; }               // 0..448
    std::uint32_t dot_in_line() const { return std::uint32_t(now_ - line_start_); }
    std::uint64_t frame_of(std::uint64_t dot) const { return dot / dots_per_frame; }
    std::uint64_t frame_start(std::uint64_t frame) const { return frame * dots_per_frame; }

    std::uint8_t mem8(std::uint32_t linear) const { return memory_[linear & (memory_size - 1)]; }
    std::uint16_t mem16(std::uint32_t linear) const {
        return std::uint16_t(mem8(linear) | (mem8(linear + 1) << 8));
    }
    void set_mem8(std::uint32_t linear, std::uint8_t v) { memory_[linear & (memory_size - 1)] = v; }
    void set_mem16(std::uint32_t linear, std::uint16_t v) {
        set_mem8(linear, std::uint8_t(v));
        set_mem8(linear + 1, std::uint8_t(v >> 8));
    }
    const std::vector<std::uint8_t>& memory() const { return memory_; }
    Far vector(int n) const { return {mem16(4u * n), mem16(4u * n + 2)}; }

    const Palette& dac() const { return dac_; }
    void set_dac(const Palette& p);
    std::uint8_t video_mode() const { return mode_; }
    std::uint8_t crtc(int index) const { return crtc_[index & 31]; }
    std::uint16_t start_address() const { return std::uint16_t((crtc_[0x0C] << 8) | crtc_[0x0D]); }

    std::uint8_t pic_mask() const { return imr_; }
    std::uint8_t pic_pending() const { return irr_; }
    std::uint8_t pic_in_service() const { return isr_; }
    bool interrupts_enabled() const { return if_; }
    std::uint64_t interrupts_delivered(int irq) const { return delivered_[irq & 7]; }
    std::uint64_t end_of_interrupts() const { return eoi_count_; }
    std::uint64_t keyboard_acks() const { return kbd_acks_; }
    bool keyboard_queue_empty() const { return kbd_queue_.empty() && !kbd_full_; }

    // BIOS state.
    std::uint8_t shift_flags() const { return mem8(bda_shift_flags); }
    std::vector<std::uint16_t> bios_key_buffer() const;  // queued words, oldest first
    std::uint32_t tick_count() const {
        return std::uint32_t(mem16(bda_tick_count) | (std::uint32_t(mem16(bda_tick_count + 2)) << 16));
    }
    std::uint8_t cursor_row() const { return mem8(bda_cursor_pos + 1); }
    std::uint8_t cursor_col() const { return mem8(bda_cursor_pos); }

    // DOS state.
    const std::string& stdout_bytes() const { return stdout_; }
    bool exited() const { return exited_; }
    int exit_status() const { return exit_status_; }

    const std::vector<Fault>& faults() const { return faults_; }
    std::size_t fault_count(Fault::Kind kind) const;

    // The text screen as it stands (mode 03h page 0): 4000 bytes.
    std::vector<std::uint8_t> text_page() const;
    // The frame being scanned right now, up to the current scanline.
    const Frame& current_frame() const { return frame_; }
    // The last complete frame handed out.
    const Frame& last_frame() const { return last_frame_; }

    // The adapter's 8 x 16 glyphs (256 x 16 bytes).
    const std::array<std::uint8_t, 4096>& glyphs() const { return config_.glyphs; }

private:
    // An access takes its cost in dot clocks; its effect happens at its end,
    // and pending interrupts are taken after it.
    void tick(std::uint32_t dots) {
        now_ += dots;
        if (now_ >= next_event_) run_events();
    }
    void after_access() {
        if (irq_ready_) deliver_interrupts();
    }
    void run_events();
    std::uint8_t in8_other(std::uint16_t port);
    std::uint8_t input_status_1() const {
        const std::uint32_t dot = std::uint32_t(now_ - line_start_);
        std::uint8_t v = 0;
        if (line_ >= visible_lines || dot >= display_dots) v |= 0x01;
        if (line_ - retrace_start_line < retrace_lines) v |= 0x08;
        return v;
    }
    void begin_line();
    void begin_retrace();
    void sample_line();
    void sample_text_line(std::uint32_t line);
    void finish_frame();
    void update_irq_ready();
    void deliver_interrupts();
    void raise_irq(int irq);
    void keyboard_arrivals();
    void observe(std::uint16_t port, std::uint16_t value, bool write, bool word);
    std::uint8_t port_read(std::uint16_t port);
    void port_write(std::uint16_t port, std::uint8_t value);
    void check_write(std::uint32_t linear);
    std::uint32_t cost_of(std::uint32_t linear) const;
    void set_mode(std::uint8_t mode);
    void load_text_dac();
    void load_graphics_dac();
    void bios_int09();
    void bios_int08();
    void prompt_screen();
    bool program_vector_installed() const;
    std::uint16_t current_palette_index();

    Config config_;
    std::vector<std::uint8_t> memory_;

    // Clock and raster.
    std::uint64_t now_ = 0;
    std::uint64_t next_event_ = 0;      // the next dot at which run_events has work
    std::uint64_t line_start_ = 0;      // dot at which the current scanline began
    std::uint32_t line_ = 0;            // current scanline, 0..448
    std::uint64_t frames_completed_ = 0;
    std::uint64_t next_timer_ = timer_tick_dots;
    std::uint32_t row_address_ = 0;     // mode 13h: address of the current pixel row
    std::uint16_t latched_start_ = 0;
    bool vector_program_at_row0_ = false;
    bool torn_watch_armed_ = false;     // set once the loop writes Offset 0

    // Adapter.
    std::uint8_t mode_ = 0x03;
    std::array<std::uint8_t, 32> crtc_{};
    std::uint8_t crtc_index_ = 0;
    Palette dac_{};
    std::uint64_t dac_version_ = 1;
    std::uint64_t frame_dac_version_ = 0;  // version of frame_.palettes.back()
    std::uint8_t dac_write_index_ = 0, dac_read_index_ = 0;
    std::uint8_t dac_write_step_ = 0, dac_read_step_ = 0;
    std::array<std::uint8_t, 3> dac_latch_{};
    std::array<std::uint8_t, 16> attribute_palette_{};
    Frame frame_, last_frame_;

    // Interrupts.
    bool if_ = true;
    std::uint8_t imr_ = 0xB8, irr_ = 0, isr_ = 0;
    bool irq_ready_ = false;
    bool in_delivery_ = false;
    std::array<std::uint64_t, 8> delivered_{};
    std::uint64_t eoi_count_ = 0;
    std::vector<std::pair<std::uint32_t, std::function<void()>>> entries_;

    // Keyboard controller.
    struct Queued { std::uint64_t at; std::uint8_t code; };
    std::deque<Queued> kbd_queue_;
    bool kbd_full_ = false;
    std::uint8_t kbd_data_ = 0;
    std::uint8_t port61_ = 0x30;
    std::uint64_t kbd_acks_ = 0;
    bool bios_e0_ = false;

    // DOS.
    std::string stdout_;
    bool exited_ = false;
    int exit_status_ = 0;

    std::vector<Fault> faults_;
    std::function<void(const Frame&)> frame_sink_;
    std::function<void(const PortAccess&)> port_observer_;
    std::function<void(const StoreAccess&)> store_observer_;
    std::function<void(char)> stdout_sink_;
    std::function<void(std::uint8_t, std::uint64_t)> stage_observer_;
};

} // namespace sim
