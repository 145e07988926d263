// The real-mode x86 decoder of the emulated CPU, the one that every part of it
// reads: an instruction's length, its prefixes, its operands (the ModR/M
// fields, the address and its segment, the displacement, the immediates, the
// widths), its clock row (the row of the clock tables it is priced by) and its
// bus transfers, worked out once from its bytes. The clock model prices a
// Decoded, the CPU's own forms are chosen from one (forms.h), and status poll
// loops are recognised over three of them (poll_loop.h). Also here: whether a
// branch will be taken, and what each processor model refuses to run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/cpu/models.h"

namespace sim::cpu {

// ---- Clock rows -------------------------------------------------------------

// The kinds of instruction the decoder tells apart, each a row of the clock
// tables (clock_model.h), with its count on the 386 and on the 486. `unknown`
// is what an instruction that the model does not know costs (a conservative
// guess), so that it is counted rather than free.
// clang-format off
enum class ClockRow : std::uint8_t {
    unknown,
    // data movement
    mov_reg_reg, mov_reg_mem, mov_mem_reg, mov_reg_imm, mov_mem_imm, mov_acc_moffs, mov_moffs_acc,
    mov_sreg_reg, mov_sreg_mem, mov_reg_sreg, mov_mem_sreg,
    movx_reg_reg, movx_reg_mem, lea, xchg_acc, xchg_reg_reg, xchg_reg_mem, xlat,
    load_far_pointer, cbw, cwd, lahf, sahf,
    // stack
    push_reg, push_mem, push_imm, push_sreg, pop_reg, pop_mem, pop_sreg, pusha, popa, pushf, popf,
    enter, leave,
    // arithmetic and logic
    alu_reg_reg, alu_reg_imm, alu_reg_mem, alu_mem_reg, alu_mem_imm,
    cmp_reg_mem, cmp_mem_reg, cmp_mem_imm, test_reg, test_mem,
    inc_dec_reg, inc_dec_mem, not_neg_reg, not_neg_mem,
    shift_reg, shift_reg_imm, shift_mem, rotate_carry_reg, rotate_carry_mem, rotate_carry_reg_n, rotate_carry_mem_n,
    shift_double_reg, shift_double_mem,
    mul_reg, mul_mem, imul_reg, imul_mem, div8_reg, div8_mem, div16_reg, div16_mem, div32_reg, div32_mem,
    idiv8_reg, idiv8_mem, idiv16_reg, idiv16_mem, idiv32_reg, idiv32_mem,
    bit_test_reg, bit_test_mem, bit_test_mem_reg, bit_change_reg, bit_change_mem, bit_change_mem_reg,
    setcc_reg, setcc_mem,
    decimal_adjust, ascii_adjust, aam, aad,
    flag_op, cli, sti, nop, hlt,
    // control transfer (counts are for the branch taken)
    jcc, jmp_rel, jmp_reg, jmp_mem, jmp_far, jmp_far_mem,
    call_rel, call_reg, call_mem, call_far, call_far_mem,
    ret_near, ret_near_imm, ret_far, ret_far_imm,
    loop, loop_cond, jcxz, int3, int_imm, into, iret,
    // input and output (real mode)
    in_imm, in_dx, out_imm, out_dx, ins, outs,
    // string instructions, once and repeated
    movs, cmps, stos, lods, scas, rep_movs, rep_cmps, rep_stos, rep_lods, rep_scas, rep_ins, rep_outs,
    // a hardware interrupt taken between instructions (as INT n)
    hardware_interrupt,
    count_
};
// clang-format on

// ---- Decoding ---------------------------------------------------------------

// What an instruction does to the flow of control.
enum class Flow : std::uint8_t {
    next,    // falls through
    branch,  // Jcc, JCXZ, LOOP, LOOPcc and INTO: taken or not
    jump,    // JMP: always taken
    call,
    ret,
    interrupt,  // INT n, INT 3
    iret,
};

// The segment registers as instructions number them (and libx86emu indexes
// them).
enum Segment : std::uint8_t { segment_es, segment_cs, segment_ss, segment_ds, segment_fs, segment_gs };

struct Decoded {
    std::uint8_t length = 0;  // bytes, prefixes included; 0 if the bytes ran out first
    ClockRow row = ClockRow::unknown;
    std::uint8_t opcode = 0;  // the opcode byte (the second one after 0Fh)
    bool two_byte = false;    // opcode came after 0Fh

    // ---- Prefixes
    bool operand32 = false;             // 66h: 32-bit operands
    bool address32 = false;             // 67h: 32-bit addressing, ECX as the count
    std::uint8_t size_prefixes = 0;     // 66h and 67h bytes
    std::uint8_t other_prefixes = 0;    // segment overrides and LOCK
    std::uint8_t operand_prefixes = 0;  // of them, 66h bytes
    std::uint8_t segment_prefixes = 0;  // segment override bytes (the last one counts)
    bool lock = false;                  // F0h
    std::uint8_t repeat_prefix = 0;     // the last F2h/F3h in front, of any instruction
    std::uint8_t rep = 0;               // F2h/F3h in front of a string instruction, else 0

    // ---- Operands
    bool has_modrm = false;
    std::uint8_t mod = 3, reg = 0, rm = 0;  // the ModR/M byte's fields
    bool memory = false;                    // an operand is in memory: the ModR/M's, a moffs, XLAT's
    // 32-bit addressing with a SIB byte: scale (1 << sib_scale), index (4:
    // none), base.
    bool has_sib = false;
    std::uint8_t sib_scale = 0, sib_index = 4, sib_base = 0;
    // The memory operand's segment: the override, or the address's default
    // (SS for one based on BP, EBP or ESP).
    Segment segment = segment_ds;
    std::uint8_t displacement_bytes = 0;
    std::uint32_t displacement = 0;     // sign-extended from a byte; a moffs's offset
    std::uint8_t immediate_bytes = 0;   // of `immediate`
    std::uint32_t first_immediate = 0;  // of two: ENTER's frame size, a far pointer's offset

    std::uint8_t components = 0;    // the 386 manual's "m" for this instruction
    bool base_and_index = false;    // the address adds two registers
    bool index = false;             // the address uses an index register
    std::uint8_t condition = 0xFF;  // condition code of Jcc/SETcc (0..15), else 0xFF
    Flow flow = Flow::next;
    std::uint8_t operand_bytes = 2;     // 1, 2 or 4
    std::uint8_t transfers = 0;         // memory and I/O bus transfers (per repetition)
    std::uint8_t wide_transfers = 0;    // of them, 32-bit ones
    bool immediate_multiplier = false;  // IMUL by an immediate, whose value is `immediate`
    // The last immediate, as its bytes have it (IMUL's multiplier
    // sign-extended; ENTER's level; a far pointer's segment; a relative
    // jump's displacement).
    std::uint32_t immediate = 0;
};

// Decodes one real-mode (16-bit default) instruction from the start of
// `bytes`. An opcode the tables do not cover still gets its length, from the
// opcode map, and ClockRow::unknown. If the bytes end before the instruction
// does (or it would pass 15 bytes), the length is 0.
Decoded decode(std::span<const std::uint8_t> bytes);

// What a hardware interrupt taken between instructions does, as if it were
// an instruction: the pushes of FLAGS, CS and IP and the vector read.
Decoded hardware_interrupt();

// The FLAGS bits that conditions test.
inline constexpr std::uint32_t flag_cf = 1u << 0, flag_pf = 1u << 2, flag_zf = 1u << 6, flag_sf = 1u << 7,
                               flag_of = 1u << 11;

// For each condition code (0..15, as Jcc and SETcc have it), a bit for each
// of the 32 ways the five flags it reads can stand: set where it holds. (Kept
// at namespace scope: a table local to condition_holds() would be built on
// the stack at every call.)
inline constexpr std::array<std::uint32_t, 16> condition_table = [] {
    std::array<std::uint32_t, 16> t{};
    for (std::uint32_t flags = 0; flags < 32; ++flags) {
        const bool cf = flags & 1, pf = flags & 2, zf = flags & 4, sf = flags & 8, of = flags & 16;
        const bool holds[8] = {of, cf, zf, cf || zf, sf, pf, sf != of, zf || sf != of};  // O B E BE S P L LE
        for (unsigned c = 0; c < 16; ++c) {
            if (holds[c >> 1] != bool(c & 1)) t[c] |= 1u << flags;
        }
    }
    return t;
}();

// Whether condition code `condition` holds for FLAGS `f`.
constexpr bool condition_holds(std::uint8_t condition, std::uint32_t f) {
    const std::uint32_t index =
        (f & flag_cf) | ((f & flag_pf) >> 1) | ((f & flag_zf) >> 4) | ((f & flag_sf) >> 4) | ((f & flag_of) >> 7);
    return (condition_table[condition & 15] >> index) & 1;
}

// Whether a branch will be taken, from the state before it executes (FLAGS and
// ECX): Jcc, JCXZ/JECXZ, LOOP/LOOPE/LOOPNE. Other instructions: their flow is
// either always (jump, call, ret, interrupt, iret) or never taken.
bool branch_taken(const Decoded& instruction, std::uint32_t eflags, std::uint32_t ecx);
// How many times a REP string instruction will run, from ECX before it: CX,
// or ECX with 32-bit addressing. REPE/REPNE may stop early: then pass the
// count actually run instead.
std::uint32_t repeat_count(const Decoded& instruction, std::uint32_t ecx);

// ---- What the processor refuses ---------------------------------------------

// No x86 instruction is longer than 15 bytes.
inline constexpr std::size_t max_instruction_bytes = 15;

// An instruction the chosen processor raises an exception for before it runs.
enum class Refusal : std::uint8_t {
    none,
    invalid_opcode,  // not an instruction of this processor (#UD)
    invalid_lock,    // LOCK in front of an instruction it cannot lock (#UD)
    too_long,        // more than 15 bytes (#GP)
    divide_error,    // AAM with a base of 0 (#DE)
};

Refusal refusal(const CpuModel& model, const Decoded& instruction);

// What libx86emu leaves wrong after an instruction, which the CPU mends: the
// FLAGS image PUSHF stores (bits 12..15 as the chosen processor has them);
// the reserved bits 3, 5 and 15 that POPF, IRET and SAHF load; AAM's ZF,
// which it takes from AX rather than AL; and where CALL SP goes, which is SP
// after its push rather than before.
enum class AfterMend : std::uint8_t { none, pushed_flags, loaded_flags, aam_zero_flag, call_stack_pointer };
AfterMend mend_after_kind(const Decoded& instruction);

// Whether the instruction's memory operand is [EBP + disp8] with 32-bit
// addresses and no segment prefix, which is in SS but which libx86emu looks
// for in DS.
bool stack_segment_missed(const Decoded& instruction);

// Whether the instruction is IDIV of a word or a doubleword (F7h /7), whose
// quotient overflows (a divide error) whenever the dividend is the most
// negative one, whatever it is divided by.
bool is_wide_signed_divide(const Decoded& instruction);

}  // namespace sim::cpu
