#include "sim/cpu/forms.h"

#include <cstddef>

namespace sim::cpu {

namespace {

// ---- Registers and flags --------------------------------------------------------

// Where each register is, in the order that instructions number them: AX,
// CX, DX, BX, SP, BP, SI, DI.
constexpr std::size_t register_at[8] = {offsetof(x86emu_regs_t, gen.A),  offsetof(x86emu_regs_t, gen.C),
                                        offsetof(x86emu_regs_t, gen.D),  offsetof(x86emu_regs_t, gen.B),
                                        offsetof(x86emu_regs_t, spc.SP), offsetof(x86emu_regs_t, spc.BP),
                                        offsetof(x86emu_regs_t, spc.SI), offsetof(x86emu_regs_t, spc.DI)};

std::uint32_t& full(x86emu_regs_t& x, unsigned r) {
    return *reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(&x) + register_at[r & 7]);
}
std::uint32_t full(const x86emu_regs_t& x, unsigned r) {
    return *reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const char*>(&x) + register_at[r & 7]);
}

// A register of `width` bytes: 8-bit registers 0..3 are the low bytes of
// AX..BX, 4..7 their high bytes.
std::uint32_t get(const x86emu_regs_t& x, unsigned width, unsigned r) {
    if (width == 1) return (full(x, r & 3) >> (r & 4 ? 8 : 0)) & 0xFF;
    const std::uint32_t v = full(x, r);
    return width == 2 ? v & 0xFFFF : v;
}

void set(x86emu_regs_t& x, unsigned width, unsigned r, std::uint32_t v) {
    if (width == 1) {
        std::uint32_t& e = full(x, r & 3);
        const unsigned shift = r & 4 ? 8 : 0;
        e = (e & ~(0xFFu << shift)) | ((v & 0xFF) << shift);
        return;
    }
    std::uint32_t& e = full(x, r);
    e = width == 2 ? (e & 0xFFFF0000u) | (v & 0xFFFF) : v;
}

constexpr std::uint32_t cf = 0x001, pf = 0x004, af = 0x010, zf = 0x040, sf = 0x080, of = 0x800;
constexpr std::uint32_t arithmetic_flags = cf | pf | af | zf | sf | of;

std::uint64_t mask_of(unsigned width) { return (std::uint64_t{1} << (8 * width)) - 1; }
std::uint32_t msb_of(unsigned width) { return 1u << (8 * width - 1); }

// ADD, OR, ADC, SBB, AND, SUB, XOR, CMP of `d` and `s`: the result, and the
// flags as the 386 defines them (the logic operations clear CF, OF and AF).
std::uint32_t alu(unsigned op, unsigned width, std::uint32_t d, std::uint32_t s, std::uint32_t& flags) {
    const std::uint64_t mask = mask_of(width);
    const std::uint32_t msb = msb_of(width);
    const std::uint32_t carry = (op == 2 || op == 3) ? flags & cf : 0;
    std::uint32_t r = 0, f = 0;
    switch (op) {
    case 0:
    case 2: {
        const std::uint64_t sum = std::uint64_t{d} + s + carry;
        r = std::uint32_t(sum & mask);
        f = (sum > mask ? cf : 0) | ((d ^ r) & (s ^ r) & msb ? of : 0) | ((d ^ s ^ r) & af);
        break;
    }
    case 3:
    case 5:
    case 7:
        r = std::uint32_t((std::uint64_t{d} - s - carry) & mask);
        f = (std::uint64_t{s} + carry > d ? cf : 0) | ((d ^ s) & (d ^ r) & msb ? of : 0) | ((d ^ s ^ r) & af);
        break;
    case 1: r = d | s; break;
    case 4: r = d & s; break;
    default: r = d ^ s; break;
    }
    flags = (flags & ~arithmetic_flags) | f | zero_sign_parity(r, width);
    return r;
}

// INC and DEC keep CF.
std::uint32_t step(bool up, unsigned width, std::uint32_t d, std::uint32_t& flags) {
    const std::uint32_t r = std::uint32_t((up ? std::uint64_t{d} + 1 : std::uint64_t{d} - 1) & mask_of(width));
    const bool overflow = r == (up ? msb_of(width) : msb_of(width) - 1);
    flags = (flags & (~arithmetic_flags | cf)) | (overflow ? of : 0) | ((d ^ 1 ^ r) & af) | zero_sign_parity(r, width);
    return r;
}

// SHL, SHR and SAR by 1 to width - 1 bits. As libx86emu has them: AF is
// kept; OF is the 386's after a shift by 1, else cleared (SAR keeps it).
std::uint32_t shift(unsigned op, unsigned width, std::uint32_t d, unsigned count, std::uint32_t& flags) {
    const unsigned bits = 8 * width;
    const std::uint32_t msb = msb_of(width);
    std::uint32_t r = 0, f = 0;
    if (op == 4) {
        r = std::uint32_t((std::uint64_t{d} << count) & mask_of(width));
        const bool out = (d >> (bits - count)) & 1;
        f = (out ? cf : 0) | (count == 1 && (((r & msb) != 0) != out) ? of : 0);
    } else if (op == 5) {
        r = d >> count;
        f = ((d >> (count - 1)) & 1 ? cf : 0) | (count == 1 && (d & msb) ? of : 0);
    } else {
        const std::uint32_t fill = (d & msb) ? std::uint32_t(mask_of(width) & ~(mask_of(width) >> count)) : 0;
        r = (d >> count) | fill;
        f = ((d >> (count - 1)) & 1 ? cf : 0) | (flags & of);
    }
    flags = (flags & ~(cf | pf | zf | sf | of)) | f | zero_sign_parity(r, width);
    return r;
}

// ---- Addresses -------------------------------------------------------------------

std::uint16_t offset_of(const Form& f, const x86emu_regs_t& x) {
    std::uint16_t base = 0;
    switch (f.rm) {
    case 0: base = std::uint16_t(x.R_BX + x.R_SI); break;
    case 1: base = std::uint16_t(x.R_BX + x.R_DI); break;
    case 2: base = std::uint16_t(x.R_BP + x.R_SI); break;
    case 3: base = std::uint16_t(x.R_BP + x.R_DI); break;
    case 4: base = x.R_SI; break;
    case 5: base = x.R_DI; break;
    case 6: base = x.R_BP; break;
    case 7: base = x.R_BX; break;
    default: break;
    }
    return std::uint16_t(base + f.displacement);
}

// ---- Matching --------------------------------------------------------------------

int segment_prefix(std::uint8_t b) {
    switch (b) {
    case 0x26: return R_ES_INDEX;
    case 0x2E: return R_CS_INDEX;
    case 0x36: return R_SS_INDEX;
    case 0x3E: return R_DS_INDEX;
    case 0x64: return R_FS_INDEX;
    case 0x65: return R_GS_INDEX;
    default: return -1;
    }
}

std::uint32_t little(const std::uint8_t* b, unsigned n) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= std::uint32_t(b[i]) << (8 * i);
    return v;
}

std::uint32_t sign_extended(std::uint32_t v, unsigned from, unsigned to) {
    const std::uint32_t sign = 1u << (8 * from - 1);
    return std::uint32_t((((v & ((sign << 1) - 1)) ^ sign) - sign) & mask_of(to));
}

// The ModR/M byte at `b` and its displacement (16-bit addresses): the
// bytes they take.
unsigned read_modrm(const std::uint8_t* b, Form& f, int segment) {
    const unsigned mod = b[0] >> 6, rm = b[0] & 7;
    f.reg = std::uint8_t((b[0] >> 3) & 7);
    f.has_rm = true;
    f.rm = std::uint8_t(rm);
    if (mod == 3) return 1;
    f.memory = true;
    unsigned n = 1;
    if (mod == 0 && rm == 6) {
        f.rm = 8;
        f.displacement = std::uint16_t(little(b + 1, 2));
        n = 3;
    } else if (mod == 1) {
        f.displacement = std::uint16_t(sign_extended(b[1], 1, 2));
        n = 2;
    } else if (mod == 2) {
        f.displacement = std::uint16_t(little(b + 1, 2));
        n = 3;
    }
    const bool stack = f.rm == 2 || f.rm == 3 || f.rm == 6;
    f.segment = std::uint8_t(segment >= 0 ? segment : stack ? R_SS_INDEX : R_DS_INDEX);
    return n;
}

// The forms of one opcode byte (`o`, after `prefix` bytes), with the bytes
// that follow it at `b`.
Form match_opcode(std::uint8_t o, const std::uint8_t* b, bool operand32, int segment, bool prefixed) {
    Form f;
    const std::uint8_t word = operand32 ? 4 : 2;
    unsigned n = 0;  // bytes after the opcode
    const auto immediate = [&](unsigned bytes, unsigned width) {
        f.has_immediate = true;
        f.immediate = bytes < width ? sign_extended(little(b + n, bytes), bytes, width) : little(b + n, bytes);
        n += bytes;
    };
    const auto modrm = [&] { n += read_modrm(b, f, segment); };
    if (o < 0x40 && (o & 7) < 6) {
        f.kind = FormKind::alu;
        f.op = std::uint8_t(o >> 3);
        f.width = (o & 1) ? word : 1;
        if ((o & 7) < 4) {
            modrm();
            f.to_rm = !(o & 2);
        } else {
            immediate(f.width, f.width);
        }
    } else if (o >= 0x40 && o <= 0x4F) {
        f.kind = o < 0x48 ? FormKind::inc : FormKind::dec;
        f.width = word;
        f.reg = o & 7;
    } else if (o >= 0x70 && o <= 0x7F && !prefixed) {
        f.kind = FormKind::jump;
        f.conditional = true;
        f.immediate = sign_extended(b[0], 1, 2);
        n = 1;
    } else if (o == 0x80 || o == 0x81 || o == 0x83) {
        f.kind = FormKind::alu;
        f.width = o == 0x80 ? 1 : word;
        modrm();
        f.op = f.reg;
        f.to_rm = true;
        immediate(o == 0x81 ? f.width : 1, f.width);
    } else if (o == 0x84 || o == 0x85 || (o >= 0x88 && o <= 0x8B)) {
        f.kind = o < 0x88 ? FormKind::test : FormKind::mov;
        f.width = (o & 1) ? word : 1;
        modrm();
        f.to_rm = !(o & 2);
    } else if (o == 0x8D) {
        f.kind = FormKind::lea;
        f.width = word;
        modrm();
        if (!f.memory) return {};
    } else if (o >= 0xA0 && o <= 0xA3) {
        f.kind = FormKind::mov;
        f.width = (o & 1) ? word : 1;
        f.has_rm = f.memory = true;
        f.rm = 8;
        f.displacement = std::uint16_t(little(b, 2));
        f.segment = std::uint8_t(segment >= 0 ? segment : R_DS_INDEX);
        f.to_rm = o & 2;
        n = 2;
    } else if (o == 0xA8 || o == 0xA9) {
        f.kind = FormKind::test;
        f.width = o == 0xA8 ? 1 : word;
        immediate(f.width, f.width);
    } else if (o >= 0xB0 && o <= 0xBF) {
        f.kind = FormKind::mov;
        f.width = o < 0xB8 ? 1 : word;
        f.reg = o & 7;
        immediate(f.width, f.width);
    } else if (o == 0xC0 || o == 0xC1 || o == 0xD0 || o == 0xD1) {
        f.kind = FormKind::shift;
        f.width = (o & 1) ? word : 1;
        modrm();
        f.op = f.reg;
        f.to_rm = true;
        f.has_immediate = true;
        f.immediate = o < 0xD0 ? b[n++] : 1;
        if ((f.op != 4 && f.op != 5 && f.op != 7) || f.immediate == 0 || f.immediate >= 8u * f.width) return {};
    } else if (o == 0xC6 || o == 0xC7 || o == 0xF6 || o == 0xF7) {
        f.kind = o < 0xF6 ? FormKind::mov : FormKind::test;
        f.width = (o & 1) ? word : 1;
        modrm();
        if (f.reg != 0) return {};
        f.to_rm = true;
        immediate(f.width, f.width);
    } else if (o >= 0xEC && o <= 0xEF) {
        // IN AL/AX/EAX, DX and OUT DX, AL/AX/EAX
        f.kind = o < 0xEE ? FormKind::in : FormKind::out;
        f.width = (o & 1) ? word : 1;
    } else if ((o == 0xEB || o == 0xE9) && !prefixed) {
        f.kind = FormKind::jump;
        n = o == 0xEB ? 1 : 2;
        f.immediate = sign_extended(little(b, n), n, 2);
    } else if (o == 0xFE || o == 0xFF) {
        f.width = o == 0xFE ? 1 : word;
        modrm();
        if (f.reg > 1) return {};
        f.kind = f.reg == 0 ? FormKind::inc : FormKind::dec;
        f.to_rm = true;
    } else {
        return {};
    }
    f.length = std::uint8_t(1 + n);
    return f;
}

}  // namespace

std::uint32_t register_value(const x86emu_regs_t& x, unsigned width, unsigned r) { return get(x, width, r); }

// PF: an even number of bits set in the result's low byte.
std::uint32_t zero_sign_parity(std::uint32_t r, unsigned width) {
    std::uint32_t f = 0;
    if ((r & mask_of(width)) == 0) f |= zf;
    if (r & msb_of(width)) f |= sf;
    if (!(__builtin_popcount(r & 0xFF) & 1)) f |= pf;
    return f;
}

Form match_form(const std::uint8_t* bytes) {
    int segment = -1;
    bool operand32 = false;
    unsigned p = 0;
    for (;; ++p) {
        if (bytes[p] == 0x66 && !operand32) {
            operand32 = true;
        } else if (segment < 0 && segment_prefix(bytes[p]) >= 0) {
            segment = segment_prefix(bytes[p]);
        } else {
            break;
        }
    }
    Form f;
    if (bytes[p] == 0x0F) {
        // Jcc with a 16-bit displacement.
        if (p != 0 || bytes[1] < 0x80 || bytes[1] > 0x8F) return {};
        f.kind = FormKind::jump;
        f.conditional = true;
        f.immediate = sign_extended(little(bytes + 2, 2), 2, 2);
        f.length = 4;
        return f;
    }
    f = match_opcode(bytes[p], bytes + p + 1, operand32, segment, p != 0);
    if (f.kind == FormKind::none) return {};
    f.length = std::uint8_t(f.length + p);
    return f;
}

bool form_address(const Form& form, const x86emu_regs_t& x, std::uint32_t& address) {
    const std::uint32_t offset = offset_of(form, x);
    const sel_t& segment = x.seg[form.segment];
    if (offset + form.width - 1 > segment.limit) return false;
    address = segment.base + offset;
    return true;
}

void run_form(const Form& f, x86emu_regs_t& x, FormBus& bus, std::uint32_t address, bool taken) {
    const std::uint16_t next = std::uint16_t(x.R_IP + f.length);
    const auto rm_value = [&] { return f.memory ? bus.read(address, f.width) : get(x, f.width, f.rm); };
    const auto set_rm = [&](std::uint32_t v) {
        if (f.memory) {
            bus.write(address, f.width, v);
        } else {
            set(x, f.width, f.rm, v);
        }
    };
    // The operands: the destination, and the source (the immediate, the
    // register or the r/m operand).
    const auto destination = [&] { return f.to_rm ? rm_value() : get(x, f.width, f.reg); };
    const auto source = [&] { return f.has_immediate ? f.immediate : f.to_rm ? get(x, f.width, f.reg) : rm_value(); };
    const auto set_destination = [&](std::uint32_t v) {
        if (f.to_rm) {
            set_rm(v);
        } else {
            set(x, f.width, f.reg, v);
        }
    };
    switch (f.kind) {
    case FormKind::none: return;
    case FormKind::jump: x.R_EIP = taken ? std::uint16_t(next + f.immediate) : next; return;
    case FormKind::alu: {
        const std::uint32_t d = destination();
        const std::uint32_t r = alu(f.op, f.width, d, source(), x.R_FLG);
        if (f.op != 7) set_destination(r);
        break;
    }
    case FormKind::test: {
        const std::uint32_t d = destination();
        const std::uint32_t r = d & source();
        x.R_FLG = (x.R_FLG & ~(cf | pf | zf | sf | of)) | zero_sign_parity(r, f.width);
        break;
    }
    case FormKind::mov: set_destination(source()); break;
    case FormKind::lea: set(x, f.width, f.reg, offset_of(f, x)); break;
    case FormKind::inc:
    case FormKind::dec:
        if (f.has_rm) {
            set_rm(step(f.kind == FormKind::inc, f.width, rm_value(), x.R_FLG));
        } else {
            set(x, f.width, f.reg, step(f.kind == FormKind::inc, f.width, get(x, f.width, f.reg), x.R_FLG));
        }
        break;
    case FormKind::shift: set_rm(shift(f.op, f.width, rm_value(), f.immediate, x.R_FLG)); break;
    case FormKind::in: set(x, f.width, 0, bus.in(x.R_DX, f.width)); break;
    case FormKind::out: bus.out(x.R_DX, f.width, get(x, f.width, 0)); break;
    }
    x.R_EIP = next;
}

}  // namespace sim::cpu
