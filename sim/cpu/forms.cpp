#include "sim/cpu/forms.h"

#include <cstddef>

namespace sim::cpu {

namespace {

// ---- Registers and flags --------------------------------------------------------

std::uint32_t get(const x86emu_regs_t& x, unsigned width, unsigned r) { return register_value(x, width, r); }

void set(x86emu_regs_t& x, unsigned width, unsigned r, std::uint32_t v) {
    if (width == 1) {
        std::uint32_t& e = full_register(x, r & 3);
        const unsigned shift = r & 4 ? 8 : 0;
        e = (e & ~(0xFFu << shift)) | ((v & 0xFF) << shift);
        return;
    }
    std::uint32_t& e = full_register(x, r);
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

// The rotates by a count already taken modulo 32 (and not 0): ROL, ROR, and
// RCL and RCR through CF (modulo 9 and 17 for bytes and words). CF and OF as
// a 386 leaves them; OF, defined for a count of 1, is worked out the same way
// for larger ones.
std::uint32_t rotate(unsigned op, unsigned width, std::uint32_t d, unsigned count, std::uint32_t& flags) {
    const unsigned bits = 8 * width;
    const std::uint64_t mask = mask_of(width);
    const std::uint32_t msb = msb_of(width);
    std::uint32_t r = d, carry = flags & cf;
    if (op < 2) {
        const unsigned n = count % bits;
        if (op == 0) {
            r = n ? std::uint32_t(((std::uint64_t{d} << n) | (d >> (bits - n))) & mask) : d;
            carry = r & 1;
        } else {
            r = n ? std::uint32_t(((d >> n) | (std::uint64_t{d} << (bits - n))) & mask) : d;
            carry = (r & msb) ? cf : 0;
        }
    } else {
        // Through CF: a rotate of bits + 1 bits, CF above the operand.
        const unsigned n = count % (bits + 1);
        const std::uint64_t whole = (std::uint64_t{carry} << bits) | d, all = (mask << 1) | 1;
        const std::uint64_t turned = n == 0    ? whole
                                     : op == 2 ? ((whole << n) | (whole >> (bits + 1 - n))) & all
                                               : ((whole >> n) | (whole << (bits + 1 - n))) & all;
        r = std::uint32_t(turned & mask);
        carry = (turned >> bits) & 1 ? cf : 0;
        if (n == 0) return d;  // CF and OF as they were
    }
    const bool top = r & msb, next = r & (msb >> 1), c = carry != 0;
    // ROL and RCL: the new top bit XOR CF; ROR and RCR: the top two bits.
    const bool overflow = (op == 0 || op == 2) ? top != c : top != next;
    flags = (flags & ~(cf | of)) | carry | (overflow ? of : 0);
    return r;
}

// The shifts and rotates, by `count` as a 386 takes it: modulo 32, a count of
// 0 changing nothing. SHL (and SAL, 6), SHR and SAR leave CF the last bit
// shifted out (none past the operand: 0, SAR's the sign), OF the 386's after
// a shift by 1, and as libx86emu leaves them where a 386 leaves them
// undefined: AF kept, OF cleared by SHL and SHR and kept by SAR after a
// larger count.
[[gnu::always_inline]] inline std::uint32_t shift(unsigned op, unsigned width, std::uint32_t d, unsigned count,
                                                  std::uint32_t& flags) {
    count &= 31;
    if (count == 0) return d;
    if (op < 4) return rotate(op, width, d, count, flags);
    const unsigned bits = 8 * width;
    const std::uint64_t mask = mask_of(width);
    const std::uint32_t msb = msb_of(width);
    const bool negative = d & msb;
    std::uint32_t r = 0;
    bool out = false, overflow = false;
    if (op == 4 || op == 6) {
        r = count < bits ? std::uint32_t((std::uint64_t{d} << count) & mask) : 0;
        out = count <= bits && ((d >> (bits - count)) & 1);
        overflow = count == 1 && (((r & msb) != 0) != out);
    } else if (op == 5) {
        r = count < bits ? d >> count : 0;
        out = count <= bits && ((d >> (count - 1)) & 1);
        overflow = count == 1 && negative;
    } else {
        const std::uint32_t fill = negative ? std::uint32_t(mask) : 0;
        r = count < bits ? std::uint32_t(((d >> count) | (fill & ~(mask >> count))) & mask) : fill;
        out = count < bits ? ((d >> (count - 1)) & 1) != 0 : negative;
        overflow = count > 1 && (flags & of);
    }
    flags = (flags & ~(cf | pf | zf | sf | of)) | (out ? cf : 0) | (overflow ? of : 0) | zero_sign_parity(r, width);
    return r;
}

// SHLD and SHRD by `count` modulo 32: the destination shifted, the source's
// bits coming in. CF the last bit shifted out, OF whether the sign changed
// (the 386's after a count of 1), AF kept. A 16-bit one by 17..31, which a
// 386 leaves undefined, shifts the destination and source as one 32-bit
// value.
std::uint32_t double_shift(bool left, unsigned width, std::uint32_t d, std::uint32_t src, unsigned count,
                           std::uint32_t& flags) {
    count &= 31;
    if (count == 0) return d;
    const unsigned bits = 8 * width;
    const std::uint64_t mask = mask_of(width);
    std::uint32_t r = 0;
    bool out = false;
    if (left) {
        const std::uint64_t whole = (std::uint64_t{d} << bits) | src;  // d above the source
        r = std::uint32_t(((whole << count) >> bits) & mask);
        out = (whole >> (2 * bits - count)) & 1;
    } else {
        const std::uint64_t whole = (std::uint64_t{src} << bits) | d;  // the source above d
        r = std::uint32_t((whole >> count) & mask);
        out = (whole >> (count - 1)) & 1;
    }
    const bool overflow = ((r ^ d) & msb_of(width)) != 0;
    flags = (flags & ~(cf | pf | zf | sf | of)) | (out ? cf : 0) | (overflow ? of : 0) | zero_sign_parity(r, width);
    return r;
}

// DAS as Intel's manual defines it: the low digit adjusted first, then the
// high one from AL and CF as they were before.
std::uint32_t decimal_adjust_after_subtract(std::uint32_t al, std::uint32_t& flags) {
    const std::uint32_t old_al = al & 0xFF;
    const bool old_cf = flags & cf;
    bool carry = false, adjust = false;
    if ((old_al & 0x0F) > 9 || (flags & af)) {
        carry = old_cf || old_al < 6;
        al = (old_al - 6) & 0xFF;
        adjust = true;
    }
    if (old_al > 0x99 || old_cf) {
        al = (al - 0x60) & 0xFF;
        carry = true;
    }
    flags = (flags & ~(cf | pf | af | zf | sf)) | (carry ? cf : 0) | (adjust ? af : 0) | zero_sign_parity(al, 1);
    return al;
}

// ---- Addresses -------------------------------------------------------------------

// ---- Matching --------------------------------------------------------------------

std::uint32_t sign_extended(std::uint32_t v, unsigned from, unsigned to) {
    const std::uint32_t sign = 1u << (8 * from - 1);
    return std::uint32_t((((v & ((sign << 1) - 1)) ^ sign) - sign) & mask_of(to));
}

// The ModR/M operand of a form: a register, or an address in the
// instruction's segment, of the ModR/M's registers and displacement (16-bit
// addresses), or with 67h of a base, an index and a scale (a SIB byte's).
void take_rm(const Decoded& d, Form& f) {
    f.reg = d.reg;
    f.has_rm = true;
    f.rm = d.rm;
    if (d.mod == 3) return;
    f.memory = true;
    f.segment = d.segment;
    if (d.address32) {
        f.address32 = true;
        f.base = d.has_sib ? d.sib_base : d.rm;
        if (d.has_sib && d.sib_index != 4) {
            f.index = d.sib_index;
            f.scale = d.sib_scale;
        }
        if (d.mod == 0 && f.base == 5) f.base = 8;  // a displacement and no base
        f.displacement = d.displacement;
        return;
    }
    if (d.mod == 0 && d.rm == 6) f.rm = 8;
    f.displacement = std::uint16_t(d.displacement);
}

// The immediate of a form of `width` bytes, sign-extended from fewer.
void take_immediate(const Decoded& d, Form& f, unsigned width) {
    f.has_immediate = true;
    f.immediate = d.immediate_bytes < width ? sign_extended(d.immediate, d.immediate_bytes, width) : d.immediate;
}

// The shifts and rotates (C0h, C1h, D0h..D3h, every reg field), whatever
// their prefixes; or kind none. libx86emu gets SHL and SHR by 1 .. width - 1
// and SAR by 2 .. width - 1 right, and they stay its with every instruction
// in the emulator; every other one is mended.
Form match_shift(const Decoded& d) {
    const std::uint8_t o = d.opcode;
    Form f;
    if (o != 0xC0 && o != 0xC1 && (o < 0xD0 || o > 0xD3)) return f;
    f.kind = FormKind::shift;
    f.width = (o & 1) ? (d.operand32 ? 4 : 2) : 1;
    take_rm(d, f);
    f.op = f.reg;
    f.to_rm = true;
    f.count_in_cl = o == 0xD2 || o == 0xD3;
    f.has_immediate = !f.count_in_cl;
    f.immediate = o < 0xD0 ? d.immediate : 1;
    const bool emulators = !f.count_in_cl && !d.address32 && (f.op == 4 || f.op == 5 || f.op == 7) &&
                           f.immediate >= (f.op == 7 ? 2u : 1u) && f.immediate < 8u * f.width;
    f.mended = !emulators;
    return f;
}

// SHLD and SHRD (0F A4h, A5h, ACh, ADh): mended, libx86emu takes the count
// whole.
Form match_double_shift(const Decoded& d) {
    const std::uint8_t o = d.opcode;
    Form f;
    if (o != 0xA4 && o != 0xA5 && o != 0xAC && o != 0xAD) return f;
    f.kind = FormKind::double_shift;
    f.width = d.operand32 ? 4 : 2;
    take_rm(d, f);
    f.op = o < 0xAC ? 4 : 5;  // left, right
    f.to_rm = true;
    f.count_in_cl = o & 1;
    f.has_immediate = !f.count_in_cl;
    if (!f.count_in_cl) f.immediate = d.immediate;
    f.mended = true;
    return f;
}

// DAS, BOUND, INS, OUTS, and LOOP, LOOPE, LOOPNE and JCXZ with 66h or 67h,
// whatever their prefixes: mended (libx86emu gets DAS's high digit wrong,
// lacks BOUND, steps INS and OUTS by a byte and reads OUTS's source through
// ES, and counts a loop in CX or ECX by the operand size); or kind none.
Form match_mended(const Decoded& d) {
    const std::uint8_t o = d.opcode;
    Form f;
    if (o == 0x2F) {
        f.kind = FormKind::das;
        f.width = 1;
    } else if (o == 0x62 && d.memory) {
        f.kind = FormKind::bound;
        f.width = d.operand32 ? 4 : 2;
        take_rm(d, f);
    } else if (o >= 0x6C && o <= 0x6F) {
        f.kind = FormKind::string_io;
        f.op = o >= 0x6E;
        f.width = (o & 1) ? (d.operand32 ? 4 : 2) : 1;
        f.address32 = d.address32;
        f.segment = d.segment_prefixes ? d.segment : segment_ds;  // OUTS's source; INS writes ES
    } else if (o >= 0xE0 && o <= 0xE3 && (d.operand32 || d.address32)) {
        f.kind = FormKind::loop;
        f.op = std::uint8_t(o - 0xE0);
        f.conditional = true;
        f.address32 = d.address32;
        f.width = d.operand32 ? 4 : 2;
        f.immediate = sign_extended(d.immediate, 1, 4);
    } else {
        return f;
    }
    f.mended = true;
    return f;
}

// The forms of the arithmetic and logic, TEST, MOV and LEA opcodes, or kind
// none.
Form match_operation(const Decoded& d, std::uint8_t word) {
    const std::uint8_t o = d.opcode;
    Form f;
    if (o < 0x40 && (o & 7) < 6) {
        f.kind = FormKind::alu;
        f.op = std::uint8_t(o >> 3);
        f.width = (o & 1) ? word : 1;
        if ((o & 7) < 4) {
            take_rm(d, f);
            f.to_rm = !(o & 2);
        } else {
            take_immediate(d, f, f.width);
        }
    } else if (o == 0x80 || o == 0x81 || o == 0x83) {
        f.kind = FormKind::alu;
        f.width = o == 0x80 ? 1 : word;
        take_rm(d, f);
        f.op = f.reg;
        f.to_rm = true;
        take_immediate(d, f, f.width);
    } else if (o == 0x84 || o == 0x85 || (o >= 0x88 && o <= 0x8B)) {
        f.kind = o < 0x88 ? FormKind::test : FormKind::mov;
        f.width = (o & 1) ? word : 1;
        take_rm(d, f);
        f.to_rm = !(o & 2);
    } else if (o == 0x8D && d.memory) {
        f.kind = FormKind::lea;
        f.width = word;
        take_rm(d, f);
    } else if (o >= 0xA0 && o <= 0xA3) {
        f.kind = FormKind::mov;
        f.width = (o & 1) ? word : 1;
        f.has_rm = f.memory = true;
        f.rm = 8;
        f.displacement = std::uint16_t(d.displacement);
        f.segment = d.segment;
        f.to_rm = o & 2;
    } else if (o == 0xA8 || o == 0xA9 || (o >= 0xB0 && o <= 0xBF)) {
        f.kind = o < 0xB0 ? FormKind::test : FormKind::mov;
        f.width = o == 0xA8 || (o >= 0xB0 && o < 0xB8) ? 1 : word;
        f.reg = o < 0xB0 ? 0 : o & 7;
        take_immediate(d, f, f.width);
    } else if ((o == 0xC6 || o == 0xC7 || o == 0xF6 || o == 0xF7) && d.reg == 0) {
        f.kind = o < 0xF6 ? FormKind::mov : FormKind::test;
        f.width = (o & 1) ? word : 1;
        take_rm(d, f);
        f.to_rm = true;
        take_immediate(d, f, f.width);
    }
    return f;
}

// The stack's word as a memory operand: at SP, or below it for a push.
void take_stack(Form& f, bool below_sp) {
    f.width = 2;
    f.memory = true;
    f.rm = 9;
    f.segment = R_SS_INDEX;
    f.displacement = below_sp ? 0xFFFE : 0;
}

// The forms of INC and DEC, IN and OUT through DX, PUSH, POP and RET and the
// jumps, or kind none.
Form match_step_port_jump(const Decoded& d, std::uint8_t word, bool prefixed) {
    const std::uint8_t o = d.opcode;
    Form f;
    if (o >= 0x40 && o <= 0x4F) {
        f.kind = o < 0x48 ? FormKind::inc : FormKind::dec;
        f.width = word;
        f.reg = o & 7;
    } else if ((o == 0xFE || o == 0xFF) && d.reg <= 1) {
        f.kind = d.reg == 0 ? FormKind::inc : FormKind::dec;
        f.width = o == 0xFE ? 1 : word;
        take_rm(d, f);
        f.to_rm = true;
    } else if (o >= 0xEC && o <= 0xEF) {
        // IN AL/AX/EAX, DX and OUT DX, AL/AX/EAX
        f.kind = o < 0xEE ? FormKind::in : FormKind::out;
        f.width = (o & 1) ? word : 1;
    } else if (o >= 0x50 && o <= 0x5F && (o & 7) != 4 && !prefixed) {
        // PUSH and POP of a word register; not SP, which PUSH takes as it
        // was before the push and POP sets twice.
        f.kind = o < 0x58 ? FormKind::push : FormKind::pop;
        f.reg = o & 7;
        take_stack(f, o < 0x58);
    } else if (o == 0xC3 && !prefixed) {
        f.kind = FormKind::ret;
        take_stack(f, false);
    } else if (((o >= 0x70 && o <= 0x7F) || o == 0xEB || o == 0xE9) && !prefixed) {
        f.kind = FormKind::jump;
        f.conditional = o < 0x80;
        f.immediate = sign_extended(d.immediate, d.immediate_bytes, 2);
    }
    return f;
}

// A shift's destination `d` shifted by its count (CL's or the immediate).
std::uint32_t shifted(const Form& f, x86emu_regs_t& x, std::uint32_t d) {
    const unsigned count = f.count_in_cl ? x.R_CL : f.immediate;
    if (f.kind == FormKind::double_shift)
        return double_shift(f.op == 4, f.width, d, get(x, f.width, f.reg), count, x.R_FLG);
    return shift(f.op, f.width, d, count, x.R_FLG);
}

std::int32_t signed_value(std::uint32_t v, unsigned width) { return std::int32_t(sign_extended(v, width, 4)); }

// The forms only mended ones have: DAS, BOUND, the loops.
FormEnd run_mended(const Form& f, x86emu_regs_t& x, FormBus& bus, std::uint32_t address, bool taken) {
    const std::uint16_t next = std::uint16_t(x.R_IP + f.length);
    switch (f.kind) {
    case FormKind::das: x.R_AL = std::uint8_t(decimal_adjust_after_subtract(x.R_AL, x.R_FLG)); break;
    case FormKind::bound: {
        // The register, signed, against the lower and the upper bound.
        const std::int32_t v = signed_value(get(x, f.width, f.reg), f.width);
        const std::int32_t lower = signed_value(bus.read(address, f.width), f.width);
        const std::int32_t upper = signed_value(bus.read(address + f.width, f.width), f.width);
        if (v < lower || v > upper) return FormEnd::bound_range;
        break;
    }
    case FormKind::loop: {
        // Whether it is taken was worked out from the count before it.
        const std::uint32_t target =
            f.width == 4 ? std::uint32_t(x.R_IP + f.length + f.immediate) : std::uint16_t(next + f.immediate);
        if (taken && target > x.seg[R_CS_INDEX].limit) return FormEnd::jump_past_the_limit;
        if (f.op < 3) {
            if (f.address32) {
                --x.R_ECX;
            } else {
                x.R_CX = std::uint16_t(x.R_CX - 1);
            }
        }
        x.R_EIP = taken ? target : next;
        return FormEnd::next;
    }
    default: break;
    }
    x.R_EIP = next;
    return FormEnd::next;
}

// ---- Runners ---------------------------------------------------------------------

// Runners made for the commonest forms, each for one kind, width and place of
// its operands, doing what run_any_form() does for them without asking.

FormEnd next_instruction(const Form& f, x86emu_regs_t& x) {
    x.R_EIP = std::uint16_t(x.R_IP + f.length);
    return FormEnd::next;
}

// An ALU runner's operation: one made for it (0..7, as Form::op), or any
// (the form's own).
constexpr unsigned any_op = 8;

// ALU, TEST, MOV with the r/m operand the destination (a register, or memory
// at `address`) and a register or the immediate the source.
template <FormKind K, unsigned W, bool M, unsigned Op = any_op>
FormEnd run_to_rm(const Form& f, x86emu_regs_t& x, FormBus& bus, std::uint32_t address, bool) {
    const std::uint32_t s = f.has_immediate ? f.immediate : get(x, W, f.reg);
    if constexpr (K == FormKind::mov) {
        if constexpr (M) {
            bus.write(address, W, s);
        } else {
            set(x, W, f.rm, s);
        }
    } else {
        const std::uint32_t d = M ? bus.read(address, W) : get(x, W, f.rm);
        if constexpr (K == FormKind::test) {
            x.R_FLG = (x.R_FLG & ~(cf | pf | zf | sf | of)) | zero_sign_parity(d & s, W);
        } else {
            const unsigned op = Op < any_op ? Op : f.op;
            const std::uint32_t r = alu(op, W, d, s, x.R_FLG);
            if (op != 7) {
                if constexpr (M) {
                    bus.write(address, W, r);
                } else {
                    set(x, W, f.rm, r);
                }
            }
        }
    }
    return next_instruction(f, x);
}

// ALU, TEST, MOV with the register the destination and the r/m operand (a
// register, or memory at `address`) or the immediate the source.
template <FormKind K, unsigned W, bool M, unsigned Op = any_op>
FormEnd run_to_reg(const Form& f, x86emu_regs_t& x, FormBus& bus, std::uint32_t address, bool) {
    if constexpr (K == FormKind::mov) {
        set(x, W, f.reg, f.has_immediate ? f.immediate : M ? bus.read(address, W) : get(x, W, f.rm));
    } else {
        const std::uint32_t d = get(x, W, f.reg);
        const std::uint32_t s = f.has_immediate ? f.immediate : M ? bus.read(address, W) : get(x, W, f.rm);
        if constexpr (K == FormKind::test) {
            x.R_FLG = (x.R_FLG & ~(cf | pf | zf | sf | of)) | zero_sign_parity(d & s, W);
        } else {
            const unsigned op = Op < any_op ? Op : f.op;
            const std::uint32_t r = alu(op, W, d, s, x.R_FLG);
            if (op != 7) set(x, W, f.reg, r);
        }
    }
    return next_instruction(f, x);
}

// INC and DEC of a register.
template <unsigned W>
FormEnd run_step_register(const Form& f, x86emu_regs_t& x, FormBus&, std::uint32_t, bool) {
    const unsigned r = f.has_rm ? f.rm : f.reg;
    set(x, W, r, step(f.kind == FormKind::inc, W, get(x, W, r), x.R_FLG));
    return next_instruction(f, x);
}

// The shifts and rotates, of a register or memory at `address`, each
// operation (Form::op) a runner of its own.
template <unsigned W, bool M, unsigned Op>
FormEnd run_shift(const Form& f, x86emu_regs_t& x, FormBus& bus, std::uint32_t address, bool) {
    const std::uint32_t d = M ? bus.read(address, W) : get(x, W, f.rm);
    const std::uint32_t r = shift(Op, W, d, f.count_in_cl ? x.R_CL : f.immediate, x.R_FLG);
    if constexpr (M) {
        bus.write(address, W, r);
    } else {
        set(x, W, f.rm, r);
    }
    return next_instruction(f, x);
}

FormEnd run_jump(const Form& f, x86emu_regs_t& x, FormBus&, std::uint32_t, bool taken) {
    const std::uint16_t next = std::uint16_t(x.R_IP + f.length);
    x.R_EIP = taken ? std::uint16_t(next + f.immediate) : next;
    return FormEnd::next;
}

template <unsigned W>
FormEnd run_in(const Form& f, x86emu_regs_t& x, FormBus& bus, std::uint32_t, bool) {
    set(x, W, 0, bus.in(x.R_DX, W));
    return next_instruction(f, x);
}

template <unsigned W>
FormEnd run_out(const Form& f, x86emu_regs_t& x, FormBus& bus, std::uint32_t, bool) {
    bus.out(x.R_DX, W, get(x, W, 0));
    return next_instruction(f, x);
}

// PUSH, POP and RET: the stack's word at `address` written or read before
// SP and the register or IP change, so that nothing has changed if the
// access stops the run.
FormEnd run_stack(const Form& f, x86emu_regs_t& x, FormBus& bus, std::uint32_t address, bool) {
    if (f.kind == FormKind::push) {
        bus.write(address, 2, get(x, 2, f.reg));
        x.R_SP = std::uint16_t(x.R_SP - 2);
        return next_instruction(f, x);
    }
    const std::uint32_t word = bus.read(address, 2);
    x.R_SP = std::uint16_t(x.R_SP + 2);
    if (f.kind == FormKind::ret) {
        x.R_EIP = word;
        return FormEnd::next;
    }
    set(x, 2, f.reg, word);
    return next_instruction(f, x);
}

// The runner of a form of kind K (ALU: of operation Op) by its width and
// operands.
template <FormKind K, unsigned Op = any_op>
FormRunner operation_runner(const Form& f) {
    const unsigned w = f.width;
    if (f.to_rm) {
        return f.memory ? (w == 1   ? run_to_rm<K, 1, true, Op>
                           : w == 2 ? run_to_rm<K, 2, true, Op>
                                    : run_to_rm<K, 4, true, Op>)
                        : (w == 1   ? run_to_rm<K, 1, false, Op>
                           : w == 2 ? run_to_rm<K, 2, false, Op>
                                    : run_to_rm<K, 4, false, Op>);
    }
    return f.memory ? (w == 1   ? run_to_reg<K, 1, true, Op>
                       : w == 2 ? run_to_reg<K, 2, true, Op>
                                : run_to_reg<K, 4, true, Op>)
                    : (w == 1   ? run_to_reg<K, 1, false, Op>
                       : w == 2 ? run_to_reg<K, 2, false, Op>
                                : run_to_reg<K, 4, false, Op>);
}

// An ALU form's runner, made for its operation: the flags of each are
// worked out without asking which it is.
FormRunner alu_runner(const Form& f) {
    switch (f.op & 7) {
    case 0: return operation_runner<FormKind::alu, 0>(f);
    case 1: return operation_runner<FormKind::alu, 1>(f);
    case 2: return operation_runner<FormKind::alu, 2>(f);
    case 3: return operation_runner<FormKind::alu, 3>(f);
    case 4: return operation_runner<FormKind::alu, 4>(f);
    case 5: return operation_runner<FormKind::alu, 5>(f);
    case 6: return operation_runner<FormKind::alu, 6>(f);
    default: return operation_runner<FormKind::alu, 7>(f);
    }
}

// A shift's runner by its width and operand, for operation Op.
template <unsigned Op>
FormRunner shift_runner_for(const Form& f) {
    const unsigned w = f.width;
    return f.memory ? (w == 1   ? run_shift<1, true, Op>
                       : w == 2 ? run_shift<2, true, Op>
                                : run_shift<4, true, Op>)
                    : (w == 1   ? run_shift<1, false, Op>
                       : w == 2 ? run_shift<2, false, Op>
                                : run_shift<4, false, Op>);
}

FormRunner shift_runner(const Form& f) {
    switch (f.op & 7) {
    case 0: return shift_runner_for<0>(f);
    case 1: return shift_runner_for<1>(f);
    case 2: return shift_runner_for<2>(f);
    case 3: return shift_runner_for<3>(f);
    case 4: return shift_runner_for<4>(f);
    case 5: return shift_runner_for<5>(f);
    case 6: return shift_runner_for<6>(f);
    default: return shift_runner_for<7>(f);
    }
}

// The runner for a form that match_form() chose, or null for run_any_form().
FormRunner runner_for(const Form& f) {
    const unsigned w = f.width;
    switch (f.kind) {
    case FormKind::alu: return alu_runner(f);
    case FormKind::test: return operation_runner<FormKind::test>(f);
    case FormKind::mov: return operation_runner<FormKind::mov>(f);
    case FormKind::inc:
    case FormKind::dec:
        if (f.memory) return nullptr;
        return w == 1 ? run_step_register<1> : w == 2 ? run_step_register<2> : run_step_register<4>;
    case FormKind::shift: return shift_runner(f);
    case FormKind::jump: return run_jump;
    case FormKind::push:
    case FormKind::pop:
    case FormKind::ret: return run_stack;
    case FormKind::in: return w == 1 ? run_in<1> : w == 2 ? run_in<2> : run_in<4>;
    case FormKind::out: return w == 1 ? run_out<1> : w == 2 ? run_out<2> : run_out<4>;
    default: return nullptr;
    }
}

}  // namespace

Form match_form(const Decoded& d) {
    if (d.length == 0 || d.lock) return {};
    // The mended forms take any prefix but LOCK: a repeated one (the last
    // segment override counts), 67h, and REP, which they ignore.
    Form f = d.two_byte ? match_double_shift(d) : match_shift(d);
    if (f.kind == FormKind::none && !d.two_byte) f = match_mended(d);
    if (f.kind == FormKind::none) {
        // The others: one 66h and one segment override at most; no 67h or REP.
        if (d.address32 || d.operand_prefixes > 1 || d.segment_prefixes > 1 || d.repeat_prefix) return {};
        const bool prefixed = d.operand_prefixes || d.segment_prefixes;
        const std::uint8_t word = d.operand32 ? 4 : 2;
        if (d.two_byte) {
            // Jcc with a 16-bit displacement.
            if (prefixed || d.opcode < 0x80 || d.opcode > 0x8F) return {};
            f.kind = FormKind::jump;
            f.conditional = true;
            f.immediate = sign_extended(d.immediate, 2, 2);
        } else {
            f = match_operation(d, word);
            if (f.kind == FormKind::none) f = match_step_port_jump(d, word, prefixed);
            if (f.kind == FormKind::none) return {};
        }
    }
    f.length = d.length;
    f.runner = runner_for(f);
    return f;
}

FormEnd run_any_form(const Form& f, x86emu_regs_t& x, FormBus& bus, std::uint32_t address, bool taken) {
    if (f.kind >= FormKind::das) return run_mended(f, x, bus, address, taken);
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
    case FormKind::none: return FormEnd::next;
    case FormKind::jump: x.R_EIP = taken ? std::uint16_t(next + f.immediate) : next; return FormEnd::next;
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
    case FormKind::lea: set(x, f.width, f.reg, form_offset(f, x)); break;
    case FormKind::inc:
    case FormKind::dec:
        if (f.has_rm) {
            set_rm(step(f.kind == FormKind::inc, f.width, rm_value(), x.R_FLG));
        } else {
            set(x, f.width, f.reg, step(f.kind == FormKind::inc, f.width, get(x, f.width, f.reg), x.R_FLG));
        }
        break;
    case FormKind::shift:
    case FormKind::double_shift: set_rm(shifted(f, x, rm_value())); break;
    case FormKind::in: set(x, f.width, 0, bus.in(x.R_DX, f.width)); break;
    case FormKind::out: bus.out(x.R_DX, f.width, get(x, f.width, 0)); break;
    case FormKind::push:
    case FormKind::pop:
    case FormKind::ret: return run_stack(f, x, bus, address, taken);
    default: break;
    }
    x.R_EIP = next;
    return FormEnd::next;
}

}  // namespace sim::cpu
