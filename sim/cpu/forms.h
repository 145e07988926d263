// The common instruction forms, which the CPU runs itself rather than through
// the emulator: moves, LEA, the arithmetic and logic of two operands, TEST,
// INC and DEC, shifts by a constant, IN and OUT through DX, and the short and
// near jumps, with 8, 16 and 32-bit operands, 16-bit addresses and any
// segment; PUSH and POP of a word register, and the near RET. They are most of what
// ZUV.COM runs outside its poll loops (its wave and bar loops are nothing
// else). Each leaves the registers, the flags and memory as libx86emu leaves
// them, the flags that the 386 leaves undefined included; anything else, and
// any form with a prefix not named here, is the emulator's.
//
// The mended forms are those that libx86emu gets wrong, run here as a 386
// runs them, whatever the options: every shift and rotate (by 1, by an
// immediate, by CL; 16 or 32-bit addresses) and SHLD and SHRD, whose count a
// 386 takes modulo 32, and SAR by 1, which clears OF; DAS; BOUND, which
// libx86emu lacks; LOOP, LOOPE, LOOPNE and JCXZ with 66h or 67h, whose count
// register the address size chooses; INS and OUTS, which libx86emu steps by
// a byte whatever their width and whose OUTS reads ES:SI.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <x86emu.h>

#include "sim/cpu/decoder.h"

namespace sim::cpu {

enum class FormKind : std::uint8_t {
    none,
    alu,
    test,
    mov,
    lea,
    inc,
    dec,
    shift,
    double_shift,
    jump,
    in,
    out,
    push,  // a word register (not SP): the stack's word below SP
    pop,   // into a word register (not SP): the stack's word at SP
    ret,   // near, without 66h: IP from the stack's word at SP
    // mended only
    das,
    bound,
    loop,
    string_io,  // INS and OUTS, once or repeated: run by the core's string I/O (mends.cpp), not run_form
};

class FormBus;
enum class FormEnd : std::uint8_t;
struct Form;
// What runs a form: one made for its kind, width and operands.
using FormRunner = FormEnd (*)(const Form& form, x86emu_regs_t& x, FormBus& bus, std::uint32_t address, bool taken);

struct Form {
    FormKind kind = FormKind::none;
    FormRunner runner = nullptr;  // match_form()'s choice for it
    std::uint8_t length = 0;      // bytes, prefixes included
    std::uint8_t width = 2;       // of the operands: 1, 2 or 4 bytes
    std::uint8_t op = 0;          // alu: 0 ADD, 1 OR, 2 ADC, 3 SBB, 4 AND, 5 SUB, 6 XOR, 7 CMP;
                                  // shift: 0 ROL, 1 ROR, 2 RCL, 3 RCR, 4 SHL, 5 SHR, 6 SHL (SAL), 7 SAR;
                                  // double_shift: 4 SHLD, 5 SHRD;
                                  // loop: 0 LOOPNE, 1 LOOPE, 2 LOOP, 3 JCXZ; string_io: 0 INS, 1 OUTS
    bool to_rm = false;           // the r/m operand is the destination (else `reg` is)
    bool has_rm = false;          // there is an r/m operand
    bool memory = false;          // it is in memory
    bool has_immediate = false;   // the source is `immediate`
    bool conditional = false;     // a jump taken or not on its condition
    bool count_in_cl = false;     // a shift by CL (else by `immediate`)
    bool mended = false;          // libx86emu gets it wrong: the CPU runs it whatever the options say
    bool address32 = false;       // 67h: a 32-bit address of `base`, `index` and `scale`
    std::uint8_t reg = 0;         // the register operand
    std::uint8_t rm = 0;          // the r/m register, or the address: 0..7 as ModR/M has them, 8 the displacement
                                  // alone, 9 SP and the displacement (the stack's operand of PUSH, POP and RET)
    std::uint8_t segment = 0;     // of a memory operand: libx86emu's segment index
    std::uint8_t base = 8;        // 32-bit addresses: the base register, 8 none
    std::uint8_t index = 8;       // the index register, 8 none
    std::uint8_t scale = 0;       // the index's shift
    std::uint32_t displacement = 0;
    std::uint32_t immediate = 0;  // the immediate (sign-extended as the form extends it), a shift's count or a
                                  // jump's displacement
};

// Where the 32-bit registers are, in the order that instructions number
// them: EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI. (At namespace scope: a table
// local to full_register() would be built on the stack at every call.)
inline constexpr std::size_t register_offsets[8] = {offsetof(x86emu_regs_t, gen.A),  offsetof(x86emu_regs_t, gen.C),
                                                    offsetof(x86emu_regs_t, gen.D),  offsetof(x86emu_regs_t, gen.B),
                                                    offsetof(x86emu_regs_t, spc.SP), offsetof(x86emu_regs_t, spc.BP),
                                                    offsetof(x86emu_regs_t, spc.SI), offsetof(x86emu_regs_t, spc.DI)};

inline std::uint32_t& full_register(x86emu_regs_t& x, unsigned r) {
    return *reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(&x) + register_offsets[r & 7]);
}
inline std::uint32_t full_register(const x86emu_regs_t& x, unsigned r) {
    return full_register(const_cast<x86emu_regs_t&>(x), r);
}

// A register of `width` bytes by its number in instructions (8-bit: AL, CL,
// DL, BL, AH, CH, DH, BH, the low bytes of AX..BX and then their high bytes;
// wider: AX or EAX, CX, DX, BX, SP, BP, SI, DI).
inline std::uint32_t register_value(const x86emu_regs_t& x, unsigned width, unsigned r) {
    if (width == 1) return (full_register(x, r & 3) >> (r & 4 ? 8 : 0)) & 0xFF;
    const std::uint32_t v = full_register(x, r);
    return width == 2 ? v & 0xFFFF : v;
}

// PF for each value of a result's low byte: set for an even number of bits
// set. (A table: without the host's POPCNT, counting the bits takes a dozen
// instructions.)
inline constexpr auto parity_flags = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) t[v] = (__builtin_popcount(v) & 1) ? 0 : 0x004;
    return t;
}();

// ZF, SF and PF of a result of `width` bytes, the flags that a condition
// reads after a logic operation (which clears CF and OF).
inline std::uint32_t zero_sign_parity(std::uint32_t r, unsigned width) {
    const std::uint32_t msb = 1u << (8 * width - 1);
    std::uint32_t f = parity_flags[r & 0xFF];
    if ((r & (msb | (msb - 1))) == 0) f |= 0x040;
    if (r & msb) f |= 0x080;
    return f;
}

// The form of a decoded instruction, or kind none.
Form match_form(const Decoded& instruction);

// The offset of a form's memory operand: 16 bits, or 32 with 67h.
inline std::uint32_t form_offset(const Form& f, const x86emu_regs_t& x) {
    if (f.address32) {
        const std::uint32_t base = f.base < 8 ? full_register(x, f.base) : 0;
        const std::uint32_t index = f.index < 8 ? full_register(x, f.index) << f.scale : 0;
        return base + index + f.displacement;
    }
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
    case 9: base = x.R_SP; break;
    default: break;
    }
    return std::uint16_t(base + f.displacement);
}

// The linear address of a form's memory operand, false when the operand would
// reach past the end of its segment (the emulator raises the fault).
inline bool form_address(const Form& form, const x86emu_regs_t& x, std::uint32_t& address) {
    const std::uint64_t offset = form_offset(form, x);
    const sel_t& segment = x.seg[form.segment];
    // BOUND's operand is a pair of bounds.
    const unsigned size = form.kind == FormKind::bound ? 2 * form.width : form.width;
    if (offset + size - 1 > segment.limit) return false;
    address = segment.base + std::uint32_t(offset);
    return true;
}

// Where a form's memory operand is read and written, and its port: each
// access is the instruction's, and is made on the machine's bus.
class FormBus {
public:
    virtual std::uint32_t read(std::uint32_t address, unsigned width) = 0;
    virtual void write(std::uint32_t address, unsigned width, std::uint32_t value) = 0;
    virtual std::uint32_t in(std::uint16_t port, unsigned width) = 0;
    virtual void out(std::uint16_t port, unsigned width, std::uint32_t value) = 0;

protected:
    ~FormBus() = default;
};

// What the CPU must do after a form: go on, take the exception BOUND raises
// (interrupt 5, with IP at the BOUND), or raise the general protection fault
// of a jump with 32-bit operands past the end of its code segment (IP still
// at the jump).
enum class FormEnd : std::uint8_t { next, bound_range, jump_past_the_limit };

// Runs the form: its operands read and written (a memory operand at
// `address`), the flags, and IP at the next instruction or, for a jump that
// is `taken`, at its target. A form that match_form() gave runs through the
// runner it chose; any other through the runner of every kind.
FormEnd run_any_form(const Form& form, x86emu_regs_t& x, FormBus& bus, std::uint32_t address, bool taken);
inline FormEnd run_form(const Form& form, x86emu_regs_t& x, FormBus& bus, std::uint32_t address, bool taken) {
    return (form.runner ? form.runner : run_any_form)(form, x, bus, address, taken);
}

}  // namespace sim::cpu
