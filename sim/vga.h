// The VGA adapter: CRTC, DAC, attribute palette, and the raster that scans
// video memory out scanline by scanline in step with the dot clock.
//
// A frame is 449 scanline periods of 800 dots: scanlines 0..399 are visible
// (dots 0..639 display, 640..799 horizontal blanking), the vertical retrace
// takes scanlines 412 and 413. Each scanline shows the DAC as it stands when
// its display begins. In mode 13h each pixel shows video memory as it stands
// when the beam reaches it (pixel x at dot 2x), so a store made while a
// scanline is shown reaches the pixels of it still to come; a text scanline
// shows memory as at its start. The start address is latched as the retrace
// begins and governs the next frame; in mode 13h each pixel row shows on two
// scanlines, and the next row's address steps by the Offset as it stands when
// that row's first scanline begins.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include "sim/clock.h"
#include "sim/frame.h"
#include "sim/memory.h"

namespace sim {

// ---- Timing (both modes: 70.086 Hz) ------------------------------------------
// 800 dots a scanline: 640 of display, 160 of horizontal blanking (31.78 us).
inline constexpr std::uint32_t dots_per_line = 800;
inline constexpr std::uint32_t display_dots = 640;
// The vertical retrace starts 12 periods after the last visible scanline...
inline constexpr std::uint32_t retrace_start_line = 412;
// ...and lasts 2 periods.
inline constexpr std::uint32_t retrace_lines = 2;
// 35 more periods to the next frame's scanline 0: 449 in all.
inline constexpr std::uint32_t lines_per_frame = 449;
inline constexpr std::uint64_t dots_per_frame = std::uint64_t{lines_per_frame} * dots_per_line;

// ---- Ports (colour I/O addresses) --------------------------------------------
inline constexpr std::uint16_t dac_read_index_port = 0x3C7;  // read: DAC state
inline constexpr std::uint16_t dac_write_index_port = 0x3C8;
inline constexpr std::uint16_t dac_data_port = 0x3C9;
inline constexpr std::uint16_t crtc_index_port = 0x3D4;
inline constexpr std::uint16_t crtc_data_port = 0x3D5;
inline constexpr std::uint16_t input_status_1_port = 0x3DA;

// Input Status 1.
inline constexpr std::uint8_t status_display_inactive = 0x01;  // horizontal or vertical blank
inline constexpr std::uint8_t status_vertical_retrace = 0x08;
// The DAC state port: 00h after a read index was written, 03h after a write index.
inline constexpr std::uint8_t dac_state_reading = 0x00;
inline constexpr std::uint8_t dac_state_writing = 0x03;

// ---- CRTC registers ----------------------------------------------------------
inline constexpr std::uint8_t crtc_cursor_start = 0x0A;
inline constexpr std::uint8_t crtc_cursor_end = 0x0B;
inline constexpr std::uint8_t crtc_start_high = 0x0C;
inline constexpr std::uint8_t crtc_start_low = 0x0D;
inline constexpr std::uint8_t crtc_cursor_high = 0x0E;
inline constexpr std::uint8_t crtc_cursor_low = 0x0F;
inline constexpr std::uint8_t crtc_offset = 0x13;
inline constexpr std::uint8_t cursor_start_disable = 0x20;  // bit 5 of the cursor start register

// ---- Modes (as the BIOS numbers them) ----------------------------------------
inline constexpr std::uint8_t mode_text40 = 0x01;
inline constexpr std::uint8_t mode_text80 = 0x03;
inline constexpr std::uint8_t mode_graphics = 0x13;  // 320 x 200, 256 colours
// Offset register values: 40 (320 bytes a pixel row in mode 13h, 80 columns),
// 20 (40 columns).
inline constexpr std::uint8_t offset_mode13 = 40;
inline constexpr std::uint8_t offset_text80 = 40;
inline constexpr std::uint8_t offset_text40 = 20;

// Mode 13h: 320 pixels a scanline, each two dots wide.
inline constexpr std::uint16_t graphics_width = 320;

using Glyphs = std::array<std::uint8_t, 4096>;

// What the adapter reports to whoever watches it: each write that reaches a
// CRTC register through the data port (a byte to 3D5h, or the high byte of a
// word to 3D4h), and each frame as its scanline 0 begins and as it ends at
// the start of the vertical retrace.
class VgaObserver {
public:
    virtual void crtc_written(std::uint8_t index, std::uint8_t value) = 0;
    virtual void frame_begins(const Frame& frame) = 0;
    virtual void frame_ends(const Frame& frame) = 0;

protected:
    ~VgaObserver() = default;
};

class Vga {
public:
    Vga(Clock& clock, const Memory& memory, const Glyphs& glyphs);

    // Starts the raster where the clock stands.
    void power_on();
    // When the next scanline begins.
    std::uint64_t next_line_start() const { return line_start_ + dots_per_line; }
    // Runs the raster up to the clock.
    void catch_up() {
        while (clock_.now >= line_start_ + dots_per_line) {
            line_start_ += dots_per_line;
            if (++line_ == lines_per_frame) line_ = 0;
            begin_line();
        }
    }

    std::uint8_t input_status_1(std::uint64_t now) const {
        const std::uint32_t dot = std::uint32_t(now - line_start_);
        std::uint8_t v = 0;
        if (line_ >= visible_lines || dot >= display_dots) v |= status_display_inactive;
        if (line_ - retrace_start_line < retrace_lines) v |= status_vertical_retrace;
        return v;
    }
    // Input Status 1 at dot `t` of the current scanline, and in `until` the
    // first dot after it at which the status can read differently: the end
    // of the display, or the start of the next scanline.
    std::uint8_t status_at(std::uint64_t t, std::uint64_t& until) const {
        const std::uint32_t dot = std::uint32_t(t - line_start_);
        const bool shown = line_ < visible_lines && dot < display_dots;
        until = line_start_ + (shown ? display_dots : dots_per_line);
        std::uint8_t v = shown ? 0 : status_display_inactive;
        if (line_ - retrace_start_line < retrace_lines) v |= status_vertical_retrace;
        return v;
    }
    // A store into the frame buffer has landed: the pixels of the scanline
    // being shown that the beam has not reached yet show it already.
    void store(std::uint32_t a, std::uint8_t value) {
        if (clock_.now < shown_until_) show(a, value, clock_.now - line_start_);
    }
    // The same for the two bytes of a word store.
    void store16(std::uint32_t a, std::uint32_t b, std::uint16_t value) {
        if (clock_.now >= shown_until_) return;
        const std::uint64_t dot = clock_.now - line_start_;
        show(a, std::uint8_t(value), dot);
        show(b, std::uint8_t(value >> 8), dot);
    }
    std::uint8_t read(std::uint16_t port);
    void write(std::uint16_t port, std::uint8_t value);

    // What the BIOS does to the registers on a mode set (video memory and
    // the DAC are its own business).
    void program_mode(std::uint8_t mode);
    void set_crtc(std::uint8_t index, std::uint8_t value) { crtc_[index & 31] = value; }
    void set_dac(const Palette& p);

    std::uint8_t mode() const { return mode_; }
    std::uint8_t crtc(int index) const { return crtc_[index & 31]; }
    std::uint16_t start_address() const { return std::uint16_t((crtc_[crtc_start_high] << 8) | crtc_[crtc_start_low]); }
    const Palette& dac() const { return dac_; }

    std::uint64_t frames_completed() const { return frames_completed_; }
    std::uint32_t scanline() const { return line_; }  // 0..448
    const Frame& last_frame() const { return last_frame_; }
    // Called at the start of each vertical retrace with the frame just scanned.
    void set_frame_sink(std::function<void(const Frame&)> sink) { frame_sink_ = std::move(sink); }
    void set_observer(VgaObserver* observer) { observer_ = observer; }

private:
    // A byte at `a` shows on the current scanline if the beam, at `dot`, has
    // not reached its pixel yet.
    void show(std::uint32_t a, std::uint8_t value, std::uint64_t dot) {
        const std::uint32_t x = (a - graphics_base - row_address_) & (graphics_size - 1);
        if (x < graphics_width && 2 * x >= dot) frame_.pixels[std::size_t(line_) * frame_.width + x] = value;
    }
    // Where the display of the current scanline ends if it is a mode 13h
    // one (a store can reach it until then); 0 otherwise. Asked at every
    // store, so kept rather than worked out.
    void update_shown_until() {
        shown_until_ = mode_ == mode_graphics && line_ < visible_lines ? line_start_ + display_dots : 0;
    }
    void begin_line();
    void sample_line();
    void sample_text_line(std::uint32_t line);
    void finish_frame();
    std::uint16_t current_palette_index();
    // Out of the way of the scanline's own work: the DAC changes a few times a frame.
    [[gnu::noinline]] void add_frame_palette();

    Clock& clock_;
    const Memory& memory_;
    const Glyphs& glyphs_;
    VgaObserver* observer_ = nullptr;

    // Raster.
    std::uint64_t line_start_ = 0;  // dot at which the current scanline began
    std::uint64_t shown_until_ = 0;
    std::uint32_t line_ = 0;  // current scanline, 0..448
    std::uint64_t frames_completed_ = 0;
    std::uint32_t row_address_ = 0;  // mode 13h: address of the current pixel row
    std::uint16_t latched_start_ = 0;
    Frame frame_, last_frame_;
    std::function<void(const Frame&)> frame_sink_;

    // Registers.
    std::uint8_t mode_ = mode_text80;
    std::array<std::uint8_t, 32> crtc_{};
    std::uint8_t crtc_index_ = 0;
    Palette dac_{};
    std::uint64_t dac_version_ = 1;
    std::uint64_t frame_dac_version_ = 0;  // version of frame_.palettes.back()
    // The read and the write index are apart, each with its own step through
    // red, green and blue, which a write of that index starts afresh.
    std::uint8_t dac_write_index_ = 0, dac_read_index_ = 0;
    std::uint8_t dac_write_step_ = 0, dac_read_step_ = 0;
    bool dac_reading_ = false;  // the index written last was the read index
    std::array<std::uint8_t, 3> dac_latch_{};
    std::array<std::uint8_t, 16> attribute_palette_{};
};

}  // namespace sim
