#include "sim/machine.h"

#include <algorithm>
#include <cstring>

#include "sim/bios_tables.h"

namespace sim {

namespace {

constexpr std::uint32_t linear(std::uint16_t segment, std::uint16_t offset) {
    return ((std::uint32_t{segment} << 4) + offset) & (memory_size - 1);
}

bool in_graphics(std::uint32_t a) { return a >= graphics_base && a < graphics_base + graphics_size; }
bool in_text(std::uint32_t a) { return a >= text_base && a < text_base + text_size; }

// INT 10h services other than mode sets program a handful of registers.
constexpr std::uint32_t bios_call_port_accesses = 4;

// The attribute controller's palette after a text mode set: colour 6 is
// brown (DAC entry 14h), 8..15 are the bright colours 38h..3Fh.
constexpr std::array<std::uint8_t, 16> text_attribute_palette = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
    0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

// The keyboard buffer's pointers are offsets in segment 40h that wrap round
// its 16 words.
std::uint16_t next_key_slot(std::uint16_t slot) {
    const std::uint16_t next = std::uint16_t(slot + 2);
    return next >= bda_kbd_buffer_end - 0x400 ? std::uint16_t(bda_kbd_buffer - 0x400) : next;
}

// The VGA blinks the cursor every 8 frames and blinking characters every 16.
constexpr std::uint64_t cursor_blink_frames = 8;
constexpr std::uint64_t char_blink_frames = 16;

} // namespace

Machine::Machine(Config config) : config_(std::move(config)), memory_(memory_size, 0) {
    frame_.pixels.assign(std::size_t(720) * visible_lines, 0);
    frame_.row_palette.assign(visible_lines, 0);
    last_frame_ = frame_;
    last_frame_.palettes.assign(1, Palette{});

    // Vector table: the BIOS's timer and keyboard handlers, an IRET for the rest.
    const Far iret{0xFF53, bios_segment};
    register_entry(iret, [] {});
    for (int v = 0; v < 256; ++v) {
        set_mem16(4u * v, iret.offset);
        set_mem16(4u * v + 2, iret.segment);
    }
    const Far int08{bios_int08_offset, bios_segment};
    const Far int09{bios_int09_offset, bios_segment};
    register_entry(int08, [this] { bios_int08(); });
    register_entry(int09, [this] { bios_int09(); });
    set_mem16(4 * 8, int08.offset);
    set_mem16(4 * 8 + 2, int08.segment);
    set_mem16(4 * 9, int09.offset);
    set_mem16(4 * 9 + 2, int09.segment);

    // BIOS data area: an empty keyboard buffer.
    set_mem16(bda_kbd_head, std::uint16_t(bda_kbd_buffer - 0x400));
    set_mem16(bda_kbd_tail, std::uint16_t(bda_kbd_buffer - 0x400));

    imr_ = config_.start_mask;
    set_mode(config_.start_mode);
    if (mode_ != 0x13) prompt_screen();
    latched_start_ = start_address();

    // Place the beam.
    now_ = config_.start_dot;
    const std::uint64_t in_frame = now_ % dots_per_frame;
    line_ = std::uint32_t(in_frame / dots_per_line);
    line_start_ = now_ - in_frame % dots_per_line;
    frames_completed_ = now_ / dots_per_frame;
    next_timer_ = now_ + timer_tick_dots;
    frame_.number = frames_completed_;
    frame_.mode = mode_;
    frame_.width = mode_ == 0x13 ? 320 : 720;
    begin_line();
    next_event_ = std::min(line_start_ + dots_per_line, next_timer_);
}

// ---- Default colours ----------------------------------------------

void Machine::set_dac(const Palette& p) {
    for (int i = 0; i < 768; ++i) dac_[i] = p[i] & 63;
    ++dac_version_;
}

void Machine::load_text_dac() {
    dac_ = default_text_palette();
    ++dac_version_;
}

void Machine::load_graphics_dac() {
    dac_ = default_vga_palette();
    ++dac_version_;
}

void Machine::set_mode(std::uint8_t mode) {
    mode_ = mode;
    set_mem8(bda_video_mode, mode);
    crtc_[0x0C] = crtc_[0x0D] = 0;
    crtc_[0x0E] = crtc_[0x0F] = 0;
    set_mem16(bda_cursor_pos, 0);
    if (mode == 0x13) {
        set_mem16(bda_columns, 40);
        crtc_[0x13] = 40;
        crtc_[0x0A] = 0x20;  // no cursor in graphics
        std::fill(memory_.begin() + graphics_base, memory_.begin() + graphics_base + graphics_size, 0);
        load_graphics_dac();
        for (int i = 0; i < 16; ++i) attribute_palette_[i] = std::uint8_t(i);
    } else {
        const bool wide = mode != 0x00 && mode != 0x01;
        set_mem16(bda_columns, wide ? 80 : 40);
        crtc_[0x13] = wide ? 40 : 20;
        crtc_[0x0A] = 0x0D;  // cursor on scanlines 13..14 of the cell
        crtc_[0x0B] = 0x0E;
        for (std::uint32_t a = text_base; a < text_base + text_size; a += 2) {
            memory_[a] = 0x20;
            memory_[a + 1] = 0x07;
        }
        load_text_dac();
        attribute_palette_ = text_attribute_palette;
    }
}

void Machine::prompt_screen() {
    const char* lines[] = {"Starting MS-DOS...", "", "C:\\>cd \\intros", "", "C:\\INTROS>zuv"};
    const std::uint32_t cols = mem16(bda_columns);
    std::uint8_t row = 0;
    for (const char* text : lines) {
        for (std::uint32_t c = 0; text[c] && c < cols; ++c) memory_[text_base + 2 * (row * cols + c)] = std::uint8_t(text[c]);
        ++row;
    }
    set_mem8(bda_cursor_pos, 0);
    set_mem8(bda_cursor_pos + 1, row);
    const std::uint16_t at = std::uint16_t(row * cols);
    crtc_[0x0E] = std::uint8_t(at >> 8);
    crtc_[0x0F] = std::uint8_t(at);
}

// ---- Time and the raster ------------------------------------------------------

void Machine::run_events() {
    while (now_ >= next_event_) {
        while (now_ >= line_start_ + dots_per_line) {
            line_start_ += dots_per_line;
            if (++line_ == lines_per_frame) line_ = 0;
            begin_line();
        }
        while (now_ >= next_timer_) {
            raise_irq(0);
            next_timer_ += timer_tick_dots;
        }
        keyboard_arrivals();
        next_event_ = std::min(line_start_ + dots_per_line, next_timer_);
        if (!kbd_full_ && !kbd_queue_.empty()) next_event_ = std::min(next_event_, kbd_queue_.front().at);
    }
}

void Machine::begin_line() {
    if (line_ == 0) {
        frame_.number = frames_completed_;
        frame_.mode = mode_;
        frame_.width = mode_ == 0x13 ? 320 : 720;
        frame_.palettes.clear();
        frame_dac_version_ = 0;
        frame_.offset_at_row0 = crtc_[0x13];
        frame_.start_address = latched_start_;
        vector_program_at_row0_ = program_vector_installed();
    }
    if (line_ < visible_lines) {
        sample_line();
    } else if (line_ == retrace_start_line) {
        begin_retrace();
    }
}

std::uint16_t Machine::current_palette_index() {
    if (frame_dac_version_ != dac_version_ || frame_.palettes.empty()) {
        frame_.palettes.push_back(dac_);
        frame_dac_version_ = dac_version_;
    }
    return std::uint16_t(frame_.palettes.size() - 1);
}

void Machine::sample_line() {
    const std::uint32_t line = line_;
    frame_.row_palette[line] = current_palette_index();
    std::uint8_t* out = frame_.pixels.data() + std::size_t(line) * frame_.width;
    if (mode_ != 0x13) {
        if (frame_.width == 720) {
            sample_text_line(line);
        } else {
            std::memset(out, 0, frame_.width);
        }
        return;
    }
    // Each pixel row shows on two scanlines; the address steps by the Offset
    // as it stands when the row's first scanline begins.
    if (line % 2 == 0) {
        if (line == 0) {
            row_address_ = std::uint32_t(latched_start_) * 4;
        } else {
            row_address_ += 8u * crtc_[0x13];
        }
        row_address_ &= 0xFFFF;
    }
    const std::uint8_t* vram = memory_.data() + graphics_base;
    if (row_address_ + 320 <= graphics_size) {
        std::memcpy(out, vram + row_address_, 320);
    } else {
        for (std::uint32_t x = 0; x < 320; ++x) out[x] = vram[(row_address_ + x) & 0xFFFF];
    }
    if (frame_.width == 720) std::memset(out + 320, 0, 400);
}

void Machine::sample_text_line(std::uint32_t line) {
    const std::uint32_t cols = crtc_[0x13] == 20 ? 40 : 80;
    const std::uint32_t cell_dots = 720 / cols;  // 9, or 18 for 40 columns
    const std::uint32_t row = line / 16;
    const std::uint32_t glyph_line = line % 16;
    const std::uint32_t start = start_address();
    const std::uint32_t cursor = std::uint32_t((crtc_[0x0E] << 8) | crtc_[0x0F]);
    const bool cursor_on = (frames_completed_ / cursor_blink_frames) % 2 == 0 && !(crtc_[0x0A] & 0x20) &&
                           glyph_line >= (crtc_[0x0A] & 31u) && glyph_line <= (crtc_[0x0B] & 31u);
    const bool blink_off = (frames_completed_ / char_blink_frames) % 2 == 1;
    std::uint8_t* out = frame_.pixels.data() + std::size_t(line) * 720;
    for (std::uint32_t col = 0; col < cols; ++col) {
        const std::uint32_t cell = start + row * cols + col;
        const std::uint32_t a = text_base + ((cell * 2) & (text_size - 1));
        const std::uint8_t ch = memory_[a];
        const std::uint8_t attr = memory_[a + 1];
        std::uint8_t fg = attr & 15;
        const std::uint8_t bg = (attr >> 4) & 7;
        if ((attr & 0x80) && blink_off) fg = bg;
        std::uint32_t bits = config_.glyphs[ch * 16u + glyph_line];
        // The ninth column repeats the eighth for the line-drawing characters.
        bits = (bits << 1) | ((ch >= 0xC0 && ch <= 0xDF) ? (bits & 1) : 0);
        if (cursor_on && cell == cursor) bits = 0x1FF;
        const std::uint8_t f = attribute_palette_[fg], b = attribute_palette_[bg];
        std::uint8_t* p = out + col * cell_dots;
        for (std::uint32_t d = 0; d < 9; ++d) {
            const std::uint8_t c = (bits >> (8 - d)) & 1 ? f : b;
            if (cell_dots == 9) {
                p[d] = c;
            } else {
                p[2 * d] = p[2 * d + 1] = c;
            }
        }
    }
}

bool Machine::program_vector_installed() const {
    const Far v = vector(9);
    return !(v.segment == bios_segment && v.offset == bios_int09_offset);
}

void Machine::begin_retrace() {
    latched_start_ = start_address();
    finish_frame();
}

void Machine::finish_frame() {
    if (frame_.palettes.empty()) frame_.palettes.push_back(dac_);
    if (torn_watch_armed_ && frame_.mode == 0x13 && frame_.offset_at_row0 != 0 && vector_program_at_row0_ &&
        program_vector_installed()) {
        faults_.push_back({Fault::Kind::torn_frame, now_, std::uint32_t(frame_.number),
                           "frame " + std::to_string(frame_.number) + " began with the Offset at " +
                               std::to_string(frame_.offset_at_row0)});
    }
    std::swap(frame_, last_frame_);
    // The buffers of the next frame must be the right size whatever was swapped in.
    frame_.pixels.resize(std::size_t(720) * visible_lines);
    frame_.row_palette.resize(visible_lines);
    ++frames_completed_;
    if (frame_sink_) frame_sink_(last_frame_);
}

void Machine::idle_until(std::uint64_t dot) {
    while (now_ < dot) {
        tick(std::uint32_t(std::min<std::uint64_t>(dots_per_line, dot - now_)));
        after_access();
    }
}

// ---- Interrupts ----------------------------------------------------------------

void Machine::update_irq_ready() { irq_ready_ = if_ && !in_delivery_ && (irr_ & ~imr_) != 0; }

void Machine::raise_irq(int irq) {
    irr_ |= std::uint8_t(1u << irq);
    update_irq_ready();
}

void Machine::deliver_interrupts() {
    while (if_ && !in_delivery_) {
        const std::uint8_t ready = irr_ & ~imr_;
        int irq = -1;
        for (int i = 0; i < 8; ++i) {
            if (isr_ & (1u << i)) break;  // a line of higher or equal priority is in service
            if (ready & (1u << i)) {
                irq = i;
                break;
            }
        }
        if (irq < 0) break;
        irr_ &= std::uint8_t(~(1u << irq));
        isr_ |= std::uint8_t(1u << irq);
        ++delivered_[irq];
        const Far v = vector(8 + irq);
        const auto it = std::find_if(entries_.begin(), entries_.end(),
                                     [&](const auto& e) { return e.first == v.key(); });
        if (it == entries_.end()) {
            faults_.push_back({Fault::Kind::unknown_interrupt_entry, now_, std::uint32_t(8 + irq),
                               "vector " + std::to_string(8 + irq) + " points at no code"});
            update_irq_ready();
            break;
        }
        // The processor enters with interrupts disabled; IRET restores them.
        struct Guard {
            Machine& m;
            ~Guard() {
                m.in_delivery_ = false;
                m.if_ = true;
                m.update_irq_ready();
            }
        } guard{*this};
        in_delivery_ = true;
        if_ = false;
        update_irq_ready();
        it->second();
    }
    update_irq_ready();
}

void Machine::register_entry(Far address, std::function<void()> entry) {
    for (auto& e : entries_) {
        if (e.first == address.key()) {
            e.second = std::move(entry);
            return;
        }
    }
    entries_.emplace_back(address.key(), std::move(entry));
}

void Machine::cli() {
    if_ = false;
    update_irq_ready();
}

void Machine::sti() {
    if_ = true;
    update_irq_ready();
    after_access();
}

// ---- Keyboard controller ---------------------------------------------------------

void Machine::queue_scancode(std::uint8_t code, std::uint64_t at_dot) {
    auto pos = std::upper_bound(kbd_queue_.begin(), kbd_queue_.end(), at_dot,
                                [](std::uint64_t t, const Queued& q) { return t < q.at; });
    kbd_queue_.insert(pos, {at_dot, code});
    if (!kbd_full_) next_event_ = std::min(next_event_, kbd_queue_.front().at);
}

void Machine::keyboard_arrivals() {
    if (kbd_full_ || kbd_queue_.empty() || kbd_queue_.front().at > now_) return;
    kbd_data_ = kbd_queue_.front().code;
    kbd_queue_.pop_front();
    kbd_full_ = true;
    raise_irq(1);
}

// ---- Ports -------------------------------------------------------------------------

void Machine::observe(std::uint16_t port, std::uint16_t value, bool write, bool word) {
    if (port_observer_) port_observer_({now_, port, value, write, word});
}

std::uint8_t Machine::port_read(std::uint16_t port) {
    switch (port) {
    case 0x20: return irr_;
    case 0x21: return imr_;
    case 0x60:
        if (kbd_full_) {
            kbd_full_ = false;
            if (!kbd_queue_.empty()) next_event_ = std::min(next_event_, kbd_queue_.front().at);
        }
        return kbd_data_;
    case 0x61: return port61_;
    case 0x64: return kbd_full_ ? 0x1D : 0x1C;
    case 0x3C7: return dac_read_step_ ? 0x00 : 0x03;
    case 0x3C8: return dac_write_index_;
    case 0x3C9: {
        const std::uint8_t v = dac_[dac_read_index_ * 3 + dac_read_step_];
        if (++dac_read_step_ == 3) {
            dac_read_step_ = 0;
            ++dac_read_index_;
        }
        return v;
    }
    case 0x3D4: return crtc_index_;
    case 0x3D5: return crtc_[crtc_index_];
    case 0x3DA: return input_status_1();
    default: return 0xFF;
    }
}

void Machine::port_write(std::uint16_t port, std::uint8_t value) {
    switch (port) {
    case 0x20:
        if (value == 0x20) {  // non-specific end of interrupt
            for (int i = 0; i < 8; ++i) {
                if (isr_ & (1u << i)) {
                    isr_ &= std::uint8_t(~(1u << i));
                    break;
                }
            }
            ++eoi_count_;
            update_irq_ready();
        }
        break;
    case 0x21:
        imr_ = value;
        update_irq_ready();
        break;
    case 0x61:
        if ((port61_ & 0x80) && !(value & 0x80)) ++kbd_acks_;
        port61_ = value;
        break;
    case 0x3C7:
        dac_read_index_ = value;
        dac_read_step_ = 0;
        break;
    case 0x3C8:
        dac_write_index_ = value;
        dac_write_step_ = 0;
        break;
    case 0x3C9:
        dac_latch_[dac_write_step_] = value & 63;
        if (++dac_write_step_ == 3) {
            std::memcpy(&dac_[dac_write_index_ * 3], dac_latch_.data(), 3);
            dac_write_step_ = 0;
            ++dac_write_index_;
            ++dac_version_;
        }
        break;
    case 0x3D4: crtc_index_ = value & 31; break;
    case 0x3D5: crtc_[crtc_index_] = value; break;
    default: break;
    }
}

std::uint8_t Machine::in8_other(std::uint16_t port) {
    tick(config_.io_cost);
    const std::uint8_t v = port_read(port);
    observe(port, v, false, false);
    after_access();
    return v;
}

void Machine::out8(std::uint16_t port, std::uint8_t value) {
    tick(config_.io_cost);
    port_write(port, value);
    observe(port, value, true, false);
    after_access();
}

void Machine::out16(std::uint16_t port, std::uint16_t value) {
    tick(config_.io_cost);
    port_write(port, std::uint8_t(value));
    port_write(std::uint16_t(port + 1), std::uint8_t(value >> 8));
    if (port == 0x3D4 && crtc_index_ == 0x13 && (value >> 8) == 0 && program_vector_installed()) {
        torn_watch_armed_ = true;
    }
    observe(port, value, true, true);
    after_access();
}

// ---- Memory ---------------------------------------------------------------------------

std::uint32_t Machine::cost_of(std::uint32_t a) const {
    return (a >= graphics_base && a < 0xC0000) ? config_.vram_cost : 0;
}

void Machine::check_write(std::uint32_t a) {
    if (a < ivt_end || in_graphics(a) || in_text(a)) return;
    faults_.push_back({Fault::Kind::stray_write, now_, a, "write to " + std::to_string(a)});
}

std::uint8_t Machine::read8(std::uint16_t segment, std::uint16_t offset) {
    const std::uint32_t a = linear(segment, offset);
    tick(cost_of(a));
    const std::uint8_t v = memory_[a];
    after_access();
    return v;
}

std::uint16_t Machine::read16(std::uint16_t segment, std::uint16_t offset) {
    const std::uint32_t a = linear(segment, offset);
    const std::uint32_t b = linear(segment, std::uint16_t(offset + 1));
    tick(cost_of(a));
    const std::uint16_t v = std::uint16_t(memory_[a] | (memory_[b] << 8));
    after_access();
    return v;
}

void Machine::write8(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
    const std::uint32_t a = linear(segment, offset);
    tick(cost_of(a));
    check_write(a);
    memory_[a] = value;
    if (store_observer_) store_observer_({now_, a, value, false});
    after_access();
}

void Machine::write16(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
    const std::uint32_t a = linear(segment, offset);
    const std::uint32_t b = linear(segment, std::uint16_t(offset + 1));
    tick(cost_of(a));
    check_write(a);
    check_write(b);
    memory_[a] = std::uint8_t(value);
    memory_[b] = std::uint8_t(value >> 8);
    if (store_observer_) store_observer_({now_, a, value, true});
    after_access();
}

// ---- BIOS and DOS ------------------------------------------------------------------------

void Machine::bios_set_mode(std::uint8_t mode) {
    set_mode(mode & 0x7F);
    tick(mode_set_word_stores * config_.vram_cost + mode_set_port_writes * config_.io_cost);
    after_access();
}

void Machine::bios_set_cursor(std::uint8_t page, std::uint8_t row, std::uint8_t col) {
    if (page == 0) {
        set_mem8(bda_cursor_pos, col);
        set_mem8(bda_cursor_pos + 1, row);
        const std::uint16_t at = std::uint16_t(row * mem16(bda_columns) + col);
        crtc_[0x0E] = std::uint8_t(at >> 8);
        crtc_[0x0F] = std::uint8_t(at);
    }
    tick(bios_call_port_accesses * config_.io_cost);
    after_access();
}

std::uint16_t Machine::bios_read_display_code(std::uint16_t bx_before) {
    tick(bios_call_port_accesses * config_.io_cost);
    after_access();
    // BL: the active display, BH: the alternate (none).
    return config_.bios_has_display_code ? std::uint16_t(config_.display_code) : bx_before;
}

void Machine::dos_write(const char* bytes, std::size_t length) {
    stdout_.append(bytes, length);
    if (stdout_sink_) {
        for (std::size_t i = 0; i < length; ++i) stdout_sink_(bytes[i]);
    }
}

void Machine::dos_exit(int status) {
    exited_ = true;
    exit_status_ = status;
}

void Machine::bios_int08() {
    std::uint32_t ticks = tick_count() + 1;
    if (ticks >= 0x1800B0) {  // midnight
        ticks = 0;
        set_mem8(0x470, 1);
    }
    set_mem16(bda_tick_count, std::uint16_t(ticks));
    set_mem16(bda_tick_count + 2, std::uint16_t(ticks >> 16));
    out8(0x20, 0x20);
}

void Machine::bios_int09() {
    const std::uint8_t code = in8(0x60);
    if (code == 0xE0) {
        bios_e0_ = true;
    } else {
        const bool extended = bios_e0_;
        bios_e0_ = false;
        const bool release = code & 0x80;
        const std::uint8_t make = code & 0x7F;
        std::uint8_t flags = shift_flags();
        std::uint8_t bit = 0;
        if (make == 0x2A && !extended) bit = 0x02;       // left shift
        else if (make == 0x36 && !extended) bit = 0x01;  // right shift
        else if (make == 0x1D) bit = 0x04;               // ctrl
        else if (make == 0x38) bit = 0x08;               // alt
        if (bit) {
            flags = release ? std::uint8_t(flags & ~bit) : std::uint8_t(flags | bit);
            set_mem8(bda_shift_flags, flags);
        } else if (!release && !(extended && make == 0x2A)) {
            if ((flags & 0x0C) == 0x0C && make == 0x53) {
                faults_.push_back({Fault::Kind::reboot, now_, 0, "Ctrl+Alt+Del"});
            } else {
                const bool shifted = flags & 0x03;
                std::uint8_t ascii = extended ? 0 : key_ascii(make, shifted);
                if ((flags & 0x04) && ascii >= 'a' && ascii <= 'z') ascii = std::uint8_t(ascii - 'a' + 1);
                if ((flags & 0x04) && ascii >= 'A' && ascii <= 'Z') ascii = std::uint8_t(ascii - 'A' + 1);
                const std::uint16_t tail = mem16(bda_kbd_tail);
                const std::uint16_t next = next_key_slot(tail);
                if (next != mem16(bda_kbd_head)) {  // a full buffer drops the key
                    set_mem16(0x400u + tail, std::uint16_t((make << 8) | ascii));
                    set_mem16(bda_kbd_tail, next);
                }
            }
        }
    }
    const std::uint8_t v = in8(0x61);
    out8(0x61, v | 0x80);
    out8(0x61, v);
    out8(0x20, 0x20);
}

std::vector<std::uint16_t> Machine::bios_key_buffer() const {
    std::vector<std::uint16_t> keys;
    std::uint16_t head = mem16(bda_kbd_head);
    const std::uint16_t tail = mem16(bda_kbd_tail);
    while (head != tail && keys.size() < 16) {
        keys.push_back(mem16(0x400u + head));
        head = next_key_slot(head);
    }
    return keys;
}

// ---- Inspection --------------------------------------------------------------------------

std::size_t Machine::fault_count(Fault::Kind kind) const {
    return std::size_t(std::count_if(faults_.begin(), faults_.end(), [&](const Fault& f) { return f.kind == kind; }));
}

std::vector<std::uint8_t> Machine::text_page() const {
    return {memory_.begin() + text_base, memory_.begin() + text_base + 4000};
}

} // namespace sim
