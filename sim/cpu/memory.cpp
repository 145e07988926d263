// The accesses of an instruction, the emulator's and the own forms': code
// fetched from RAM, memory and ports on the bus, each paying the
// instruction's own data cycles where it goes.
#include <algorithm>
#include <cstring>

#include "sim/cpu/core.h"

namespace sim::cpu {

// An access of a repeated string instruction: the first of each repetition
// lets that repetition's clocks pass first. Only the accesses that begin a
// repetition count (a MOVS's read, not its write).
void Core::repetition_access(unsigned type) {
    const unsigned kind = type & ~0xFFu;
    const ClockRow t = current_->decoded.row;
    const bool first_kind = t == ClockRow::rep_ins    ? kind == X86EMU_MEMIO_I
                            : t == ClockRow::rep_stos ? kind == X86EMU_MEMIO_W
                                                      : kind == X86EMU_MEMIO_R;
    if (!first_kind) return;
    if (repetition_accesses_++ % accesses_per_repetition_ != 0) return;
    --repetitions_left_;
    charge_clocks(repetition_clocks_ - repetition_held_);
    held_ += repetition_held_;
}

// An access of `bytes` is about to be made: the instruction's own bus cycles
// for it pass now, to the board's memory with its wait states; a card's cycle
// (charged by the bus) takes their place.
void Core::pay_data_cycles(bool to_a_card, unsigned bytes) {
    const std::uint32_t own = std::min(held_, clock_.bus_cycles(bytes) * own_cycle_clocks);
    held_ -= own;
    if (!to_a_card) charge_clocks(own + clock_.ram_wait_clocks(bytes));
}

unsigned Core::on_memio(x86emu_t* emu, std::uint32_t addr, std::uint32_t* val, unsigned type) {
    Core& core = *static_cast<Core*>(emu->_private);
    if ((type & ~0xFFu) == X86EMU_MEMIO_X) {
        // Code comes from memory without a bus cycle of its own: the
        // program's code is in RAM, which costs nothing here. Every
        // instruction starts with a fetch, so this path is kept short.
        const unsigned size = type & 0xFF;
        const std::uint8_t* mem = core.bus_.memory();
        if (addr <= memory_size - 4) {
            std::uint32_t v;
            std::memcpy(&v, mem + addr, sizeof v);
            static constexpr std::uint32_t widths[4] = {0xFF, 0xFFFF, 0xFFFFFFFF, 0xFF};
            *val = v & widths[size & 3];
            return 0;
        }
        const unsigned width = size == X86EMU_MEMIO_16 ? 2 : size == X86EMU_MEMIO_32 ? 4 : 1;
        std::uint32_t v = 0;
        for (unsigned i = 0; i < width; ++i) v |= std::uint32_t(mem[(addr + i) & (memory_size - 1)]) << (8 * i);
        *val = v;
        return 0;
    }
    return core.data_access(emu, addr, val, type);
}

unsigned Core::data_access(x86emu_t* emu, std::uint32_t addr, std::uint32_t* val, unsigned type) {
    try {
        return memio(addr, val, type);
    } catch (const Stop&) {
        live_ = emu;
        stop(Stopped::stop);
    } catch (...) {
        live_ = emu;
        exception_ = std::current_exception();
        stop(Stopped::exception);
    }
    *val = 0;
    return 0;
}

unsigned Core::memio(std::uint32_t addr, std::uint32_t* val, unsigned type) {
    const unsigned size = type & 0xFF;
    const unsigned width = size == X86EMU_MEMIO_16 ? 2 : size == X86EMU_MEMIO_32 ? 4 : 1;
    const bool reads = (type & ~0xFFu) == X86EMU_MEMIO_R || (type & ~0xFFu) == X86EMU_MEMIO_I;
    if (stopped_ != Stopped::running) {
        // What is left of an instruction the run stopped in reaches nothing
        // and takes no time: a repeated one's further repetitions would move
        // the clock on past the frame that stopped it.
        if (reads) *val = 0;
        return 0;
    }
    if (repetitions_left_) repetition_access(type);
    switch (type & ~0xFFu) {
    case X86EMU_MEMIO_R: *val = size == X86EMU_MEMIO_8_NOPERM ? bus_.peek8(addr) : read_memory(addr, width); return 0;
    case X86EMU_MEMIO_W: write_memory(addr, width, *val); return 0;
    case X86EMU_MEMIO_I: *val = read_port(std::uint16_t(addr), width); return 0;
    case X86EMU_MEMIO_O: write_port(std::uint16_t(addr), width, *val); return 0;
    default: return 0;
    }
}

// An access of 1, 2 or 4 bytes: a 32-bit one is two 16-bit cycles on the
// machine's bus. Each pays the instruction's data cycle where it goes.
// A read of the board's own memory that would change nothing but the clock
// is read at once, and the clock moves when something next looks (a word:
// neither byte in video memory).
std::uint32_t Core::read_memory(std::uint32_t addr, unsigned width) {
    constexpr std::uint32_t wrap = memory_size - 1;
    const bool to_a_card = in_video_memory(addr & wrap);
    pay_data_cycles(to_a_card, width);
    if (width == 1) {
        std::uint8_t v = 0;
        return !to_a_card && bus_.read_ram8(addr & wrap, v) ? v : bus_.read8(addr & wrap);
    }
    const std::uint32_t a = addr & wrap, b = (addr + 1) & wrap;
    std::uint16_t lo = 0;
    if (to_a_card || in_video_memory(b) || !bus_.read_ram16(a, b, lo)) lo = bus_.read16(a, b);
    if (width == 2) return lo;
    const std::uint32_t c = (addr + 2) & wrap, d = (addr + 3) & wrap;
    std::uint16_t hi = 0;
    if (in_video_memory(c) || in_video_memory(d) || !bus_.read_ram16(c, d, hi)) hi = bus_.read16(c, d);
    return lo | (std::uint32_t{hi} << 16);
}

// So is a store, where the bus's would change nothing but the memory and
// the clock (a word: neither byte in video memory).
void Core::write_memory(std::uint32_t addr, unsigned width, std::uint32_t value) {
    constexpr std::uint32_t wrap = memory_size - 1;
    const bool to_a_card = in_video_memory(addr & wrap);
    pay_data_cycles(to_a_card, width);
    if (width == 1) {
        if (to_a_card || !bus_.write_ram8(addr & wrap, std::uint8_t(value))) {
            bus_.write8(addr & wrap, std::uint8_t(value));
        }
        return;
    }
    const std::uint32_t a = addr & wrap, b = (addr + 1) & wrap;
    const std::uint16_t lo = std::uint16_t(value), hi = std::uint16_t(value >> 16);
    if (to_a_card || in_video_memory(b) || !bus_.write_ram16(a, b, lo)) bus_.write16(a, b, lo);
    if (width == 4) {
        const std::uint32_t c = (addr + 2) & wrap, d = (addr + 3) & wrap;
        if (in_video_memory(c) || in_video_memory(d) || !bus_.write_ram16(c, d, hi)) bus_.write16(c, d, hi);
    }
}

std::uint32_t Core::read_port(std::uint16_t port, unsigned width) {
    pay_data_cycles(true, width);
    if (width == 1) return bus_.in8(port);
    if (width == 2) return bus_.in16(port);
    return bus_.in16(port) | (std::uint32_t(bus_.in16(std::uint16_t(port + 2))) << 16);
}

void Core::write_port(std::uint16_t port, unsigned width, std::uint32_t value) {
    pay_data_cycles(true, width);
    if (width == 1) {
        bus_.out8(port, std::uint8_t(value));
        return;
    }
    bus_.out16(port, std::uint16_t(value));
    if (width == 4) bus_.out16(std::uint16_t(port + 2), std::uint16_t(value >> 16));
}

// The own forms' operands: as the emulator's accesses, and nothing once the
// run has stopped.
std::uint32_t Core::read(std::uint32_t address, unsigned width) {
    return stopped_ == Stopped::running ? read_memory(address, width) : 0;
}

void Core::write(std::uint32_t address, unsigned width, std::uint32_t value) {
    if (stopped_ == Stopped::running) write_memory(address, width, value);
}

std::uint32_t Core::in(std::uint16_t port, unsigned width) {
    return stopped_ == Stopped::running ? read_port(port, width) : 0;
}

void Core::out(std::uint16_t port, unsigned width, std::uint32_t value) {
    if (stopped_ == Stopped::running) write_port(port, width, value);
}

}  // namespace sim::cpu
