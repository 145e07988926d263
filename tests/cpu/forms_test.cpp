// The common forms that the emulated CPU runs itself, held to the emulator:
// programs of random instructions of those forms (random prefixes,
// registers, addresses, immediates and flags before each), run both ways on
// every model, leave the same registers and flags after every instruction,
// the same memory, the same counts and the same end dot. And which decoded
// instructions are taken for a form at all: none that the forms would run
// otherwise than the emulator (a 32-bit address, prefixes they do not read).
#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim/cpu/cpu.h"
#include "sim/cpu/decoder.h"
#include "sim/cpu/forms.h"
#include "support/scenario.h"

namespace {

// Where things are in the program's segment: the code from 100h; the state
// after each instruction from 7000h (of DS); memory operands in three areas
// that the base registers point into (BX 5000h, BP 5400h, SI A000h, DI A400h
// and their sums), filled with random bytes by the image.
constexpr std::uint16_t log_at = 0x7000;
constexpr std::uint16_t image_end = 0xFC00;
constexpr std::uint16_t code_end = 0x4E00;
// DS, ES, FS and GS: paragraphs above the program's segment (CS and SS).
constexpr std::uint8_t ds_paragraphs = 1;
constexpr std::pair<std::uint8_t, std::uint16_t> segments[] = {{3, ds_paragraphs}, {0, 2}, {4, 3}, {5, 5}};

class Program {
public:
    explicit Program(unsigned seed) : random_(seed), image_(image_end - 0x100) {
        for (std::size_t i = code_end - 0x100; i < image_.size(); ++i) image_[i] = std::uint8_t(random_());
    }

    // Random instructions, each after random flags and registers, each
    // followed by a record of the flags and registers it left.
    std::vector<std::uint8_t> build() {
        // DS, ES, FS and GS each a few paragraphs above CS and SS, so that
        // an operand read through the wrong segment reads other bytes.
        for (const auto& [sreg, paragraphs] : segments) {
            emit(code_, {0x8C, 0xC8, 0x05});  // MOV AX, CS; ADD AX, paragraphs; MOV sreg, AX
            emit_word(code_, paragraphs);
            emit(code_, {0x8E, std::uint8_t(0xC0 | sreg << 3)});
        }
        while (code_.size() + 128 < code_end - 0x100u && log_ + 30 < 0x9F00) block();
        emit(code_, {0xB8, 0x00, 0x4C, 0xCD, 0x21});  // exit with status 0
        std::copy(code_.begin(), code_.end(), image_.begin());
        return image_;
    }

private:
    using Bytes = std::vector<std::uint8_t>;

    std::uint32_t below(std::uint32_t n) { return std::uint32_t(random_() % n); }

    static void emit(Bytes& to, std::initializer_list<std::uint8_t> bytes) { to.insert(to.end(), bytes); }
    static void emit_word(Bytes& to, std::uint32_t v) { emit(to, {std::uint8_t(v), std::uint8_t(v >> 8)}); }
    void emit_random(Bytes& to, unsigned bytes) {
        for (unsigned i = 0; i < bytes; ++i) emit(to, {std::uint8_t(random_())});
    }

    void block() {
        // Flags: the arithmetic ones at random, IF set, TF and DF clear.
        emit(code_, {0x68});
        emit_word(code_, (random_() & 0x08D5) | 0x0202);
        emit(code_, {0x9D});
        for (std::uint8_t r = 0; r < 8; ++r) {
            if (r == 4) continue;
            emit(code_, {0x66, std::uint8_t(0xB8 + r)});
            emit_random(code_, 4);
        }
        Bytes made;
        if (one_instruction(made)) point_bases();
        code_.insert(code_.end(), made.begin(), made.end());
        // PUSHF, POP [log]; MOV [log + 2 + 4k], reg32 for every register but ESP.
        emit(code_, {0x9C, 0x8F, 0x06});
        emit_word(code_, log_);
        log_ = std::uint16_t(log_ + 2);
        for (std::uint8_t r = 0; r < 8; ++r) {
            if (r == 4) continue;
            emit(code_, {0x66, 0x89, std::uint8_t(0x06 | (r << 3))});
            emit_word(code_, log_);
            log_ = std::uint16_t(log_ + 4);
        }
    }

    // The base registers into their areas, for an instruction that addresses memory.
    void point_bases() {
        const std::uint16_t bases[4][2] = {{3, 0x5000}, {5, 0x5400}, {6, 0xA000}, {7, 0xA400}};
        for (const auto& [r, base] : bases) {
            emit(code_, {std::uint8_t(0xB8 + r)});
            emit_word(code_, base + below(0x100));
        }
    }

    // A ModR/M byte with `reg` (random if negative), a register operand
    // that is not SP when the operand is wider than a byte, and the
    // displacement of a memory operand. Returns whether it addresses memory.
    bool modrm(Bytes& to, int reg, bool wide, bool may_be_register = true) {
        const unsigned mod = may_be_register ? below(4) : below(3);
        unsigned rm = below(8);
        if (mod == 3 && wide && rm == 4) rm = 0;
        const unsigned r = reg >= 0 ? unsigned(reg) : below(8);
        emit(to, {std::uint8_t(mod << 6 | r << 3 | rm)});
        if (mod == 0 && rm == 6) emit_word(to, 0x5000 + below(0x500));
        if (mod == 1) emit_random(to, 1);
        if (mod == 2) emit_word(to, below(0x300) - 0x100);
        return mod != 3;
    }

    // A register operand: not SP when it is a word that the instruction writes.
    unsigned register_operand(bool written_word) {
        const unsigned r = below(8);
        return written_word && r == 4 ? 0 : r;
    }

    // One instruction of a common form; returns whether it addresses memory.
    bool one_instruction(Bytes& to) {
        const unsigned form = below(17);
        if (form >= 15) {
            stack(to, form == 16);
            return false;
        }
        if (form >= 11) {
            jump(to);
            return false;
        }
        const bool operand32 = below(3) == 0;
        if (operand32) emit(to, {0x66});
        if (below(3) == 0) emit(to, {std::array<std::uint8_t, 6>{0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65}[below(6)]});
        const unsigned word = operand32 ? 4 : 2;
        switch (form) {
        case 0: {  // ALU r/m, r and r, r/m; ALU AL/AX, imm
            const unsigned op = below(8), low = below(6);
            emit(to, {std::uint8_t(op << 3 | low)});
            if (low >= 4) {
                emit_random(to, low == 4 ? 1 : word);
                return false;
            }
            const bool wide = (low & 1) != 0;
            return modrm(to, int(register_operand(wide && (low & 2))), wide);
        }
        case 1:  // INC and DEC of a word register
            emit(to, {std::uint8_t(0x40 + 8 * below(2) + register_operand(true))});
            return false;
        case 2: {  // ALU r/m, imm
            const std::uint8_t o = std::array<std::uint8_t, 3>{0x80, 0x81, 0x83}[below(3)];
            emit(to, {o});
            const bool m = modrm(to, -1, o != 0x80);
            emit_random(to, o == 0x81 ? word : 1);
            return m;
        }
        case 3: {  // TEST r/m, r; MOV r/m, r and r, r/m
            const std::uint8_t o = std::array<std::uint8_t, 6>{0x84, 0x85, 0x88, 0x89, 0x8A, 0x8B}[below(6)];
            emit(to, {o});
            return modrm(to, int(register_operand((o & 1) && o >= 0x8A)), o & 1);
        }
        case 4:  // LEA
            emit(to, {0x8D});
            return modrm(to, int(register_operand(true)), true, false);
        case 5:  // MOV with a 16-bit offset
            emit(to, {std::uint8_t(0xA0 + below(4))});
            emit_word(to, 0x5000 + below(0x500));
            return true;
        case 6: {  // TEST AL/AX, imm; MOV r, imm
            const bool wide = below(2);
            if (below(2)) {
                emit(to, {std::uint8_t(wide ? 0xA9 : 0xA8)});
            } else {
                emit(to, {std::uint8_t((wide ? 0xB8 : 0xB0) + register_operand(wide))});
            }
            emit_random(to, wide ? word : 1);
            return false;
        }
        case 7: {  // shifts and rotations by a constant (any count) or by 1
            const std::uint8_t o = std::array<std::uint8_t, 4>{0xC0, 0xC1, 0xD0, 0xD1}[below(4)];
            emit(to, {o});
            const bool m = modrm(to, std::array<int, 5>{0, 1, 4, 5, 7}[below(5)], o & 1);
            const unsigned bits = 8u * ((o & 1) ? word : 1);
            if (o < 0xD0) emit(to, {std::uint8_t(below(4) ? 1 + below(bits - 1) : below(32))});
            return m;
        }
        case 8: {  // MOV r/m, imm; TEST r/m, imm
            const std::uint8_t o = std::array<std::uint8_t, 4>{0xC6, 0xC7, 0xF6, 0xF7}[below(4)];
            emit(to, {o});
            const bool m = modrm(to, 0, o & 1);
            emit_random(to, (o & 1) ? word : 1);
            return m;
        }
        case 9: {  // INC and DEC of r/m
            const std::uint8_t o = below(2) ? 0xFE : 0xFF;
            emit(to, {o});
            return modrm(to, int(below(2)), o == 0xFF);
        }
        default: {  // IN AL/AX/EAX, DX from a port that reads without harm (the timer's counter moves on)
            const std::uint16_t port = std::array<std::uint16_t, 4>{0x3DA, 0x3CC, 0x21, 0x40}[below(4)];
            to.insert(to.begin(), {0xBA, std::uint8_t(port), std::uint8_t(port >> 8)});
            emit(to, {std::uint8_t(0xEC + below(2))});
            return false;
        }
        }
    }

    // A jump over MOV CX, 1234h: taken or not on the random flags.
    void jump(Bytes& to) {
        switch (below(4)) {
        case 0: emit(to, {std::uint8_t(0x70 + below(16)), 3}); break;
        case 1: emit(to, {0x0F, std::uint8_t(0x80 + below(16)), 3, 0}); break;
        case 2: emit(to, {0xEB, 3}); break;
        default: emit(to, {0xE9, 3, 0}); break;
        }
        emit(to, {0xB9, 0x34, 0x12});
    }

    // PUSH and POP of word registers (not SP), both with 66h or neither (a
    // 32-bit one is the emulator's); or a CALL to a RET that returns to the
    // JMP after the CALL, which jumps over it.
    void stack(Bytes& to, bool ret) {
        if (ret) {
            emit(to, {0xE8, 0x02, 0x00, 0xEB, 0x01, 0xC3});
            return;
        }
        const bool operand32 = below(8) == 0;
        if (operand32) emit(to, {0x66});
        emit(to, {std::uint8_t(0x50 + register_operand(true))});
        if (operand32) emit(to, {0x66});
        emit(to, {std::uint8_t(0x58 + register_operand(true))});
    }

    std::mt19937 random_;
    Bytes image_;
    Bytes code_;
    std::uint16_t log_ = log_at;
};

struct FormRun {
    std::vector<std::uint8_t> segment;
    sim::cpu::Result result;
    std::uint64_t end = 0;
};

FormRun run(const std::vector<std::uint8_t>& image, const sim::cpu::CpuModel& model, bool all_in_emulator) {
    sim::Machine machine(tests::with_font());
    machine.set_frame_sink([](const sim::Frame& f) {
        if (f.number > 100) throw sim::Stop{};
    });
    sim::cpu::Options options;
    options.all_in_emulator = all_in_emulator;
    FormRun r;
    r.result = sim::cpu::run_com(machine, model, image, options);
    r.end = machine.now();
    const std::uint8_t* mem = machine.memory_map().data() + sim::linear(sim::program_segment, 0);
    r.segment.assign(mem, mem + 0x10100);
    return r;
}

TEST(CpuOwnForms, RandomInstructionsLeaveWhatTheEmulatorLeaves) {
    for (const sim::cpu::CpuModel* model : tests::every_cpu_model()) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(std::string(model->name) + ", program " + std::to_string(seed));
            const std::vector<std::uint8_t> image = Program(seed).build();
            const FormRun own = run(image, *model, false), emulated = run(image, *model, true);
            ASSERT_TRUE(emulated.result.finished);
            ASSERT_EQ(emulated.result.status, 0) << emulated.result.fault;
            EXPECT_EQ(own.result.status, 0) << own.result.fault;
            // The first record that differs: the instruction before it.
            for (std::size_t at = log_at + 16 * ds_paragraphs; at < 0x9F00; at += 30) {
                if (!std::equal(own.segment.begin() + long(at), own.segment.begin() + long(at + 30),
                                emulated.segment.begin() + long(at))) {
                    ADD_FAILURE() << "the state after instruction " << (at - log_at - 16 * ds_paragraphs) / 30
                                  << " differs";
                    break;
                }
            }
            EXPECT_TRUE(own.segment == emulated.segment);
            EXPECT_EQ(own.result.instructions, emulated.result.instructions);
            EXPECT_EQ(own.result.clocks, emulated.result.clocks);
            EXPECT_EQ(own.result.stepped_instructions, emulated.result.stepped_instructions);
            EXPECT_EQ(own.end, emulated.end);
            // With every instruction in the emulator, the CPU ran none itself
            // but the forms it mends, as many as with its own forms.
            EXPECT_EQ(emulated.result.own_form_instructions, emulated.result.mended_instructions);
            EXPECT_EQ(own.result.mended_instructions, emulated.result.mended_instructions);
            // Most of what ran was the CPU's own: the loads, the stores and
            // the random instruction of each block.
            EXPECT_GT(own.result.own_form_instructions * 10, own.result.instructions * 8);
        }
    }
}

// Each instruction is a form (of this kind, width and operands) or none.
TEST(CpuOwnForms, ChosenFromTheDecodedInstructionWhereTheyRunAsTheEmulatorDoes) {
    using sim::cpu::FormKind;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        FormKind kind;
        std::uint8_t width = 2;
        bool memory = false;
        std::uint8_t segment = 0, rm = 0;
        std::uint32_t displacement = 0;
        std::uint32_t immediate = 0;
        bool mended = false;  // run by the CPU whatever the options
    };
    const Case cases[] = {
        {"add ax,bx", {0x01, 0xD8}, FormKind::alu, 2, false, 0, 3},
        {"add eax,ebx", {0x66, 0x01, 0xD8}, FormKind::alu, 4, false, 0, 3},
        {"mov eax,cs:[bx]", {0x2E, 0x66, 0x8B, 0x07}, FormKind::mov, 4, true, 1, 7},
        {"add word [bp+2],-1: SS, the byte sign-extended",
         {0x83, 0x46, 0x02, 0xFF},
         FormKind::alu,
         2,
         true,
         2,
         6,
         2,
         0xFFFF},
        {"mov ax,[1234h] (moffs)", {0xA1, 0x34, 0x12}, FormKind::mov, 2, true, 3, 8, 0x1234},
        {"mov ax,[1234h] (ModR/M)", {0x8B, 0x06, 0x34, 0x12}, FormKind::mov, 2, true, 3, 8, 0x1234},
        {"mov cx,1234h", {0xB9, 0x34, 0x12}, FormKind::mov, 2, false, 0, 0, 0, 0x1234},
        {"shl al,7", {0xC0, 0xE0, 0x07}, FormKind::shift, 1, false, 0, 0, 0, 7},
        {"sar ax,2", {0xC1, 0xF8, 0x02}, FormKind::shift, 2, false, 0, 0, 0, 2},
        // The shifts libx86emu gets wrong, with any prefix but LOCK.
        {"sar ax,1", {0xD1, 0xF8}, FormKind::shift, 2, false, 0, 0, 0, 1, true},
        {"shl al,0", {0xC0, 0xE0, 0x00}, FormKind::shift, 1, false, 0, 0, 0, 0, true},
        {"shl al,8", {0xC0, 0xE0, 0x08}, FormKind::shift, 1, false, 0, 0, 0, 8, true},
        {"rol al,1", {0xD0, 0xC0}, FormKind::shift, 1, false, 0, 0, 0, 1, true},
        {"shr word [ebp+8],cl: SS, a 32-bit address",
         {0x67, 0xD3, 0x6D, 0x08},
         FormKind::shift,
         2,
         true,
         2,
         5,
         8,
         1,
         true},
        {"shl ax,1 after F3h", {0xF3, 0xD1, 0xE0}, FormKind::shift, 2, false, 0, 0, 0, 1},
        {"shld ax,bx,4", {0x0F, 0xA4, 0xD8, 0x04}, FormKind::double_shift, 2, false, 0, 0, 0, 4, true},
        {"jnz -2", {0x75, 0xFE}, FormKind::jump, 2, false, 0, 0, 0, 0xFFFE},
        {"je near", {0x0F, 0x84, 0x34, 0x12}, FormKind::jump, 2, false, 0, 0, 0, 0x1234},
        {"in eax,dx", {0x66, 0xED}, FormKind::in, 4},
        {"dec byte [bx+si-1]", {0xFE, 0x48, 0xFF}, FormKind::dec, 1, true, 3, 0, 0xFFFF},
        // The stack's word: below SP for a push, at SP for a pop and a return.
        {"push bx", {0x53}, FormKind::push, 2, true, 2, 9, 0xFFFE},
        {"pop di", {0x5F}, FormKind::pop, 2, true, 2, 9, 0},
        {"ret", {0xC3}, FormKind::ret, 2, true, 2, 9, 0},
        // Not forms: what the forms do not read, or would read otherwise.
        {"mov ax,[edi]: a 32-bit address", {0x67, 0x8B, 0x07}, FormKind::none},
        {"two 66h", {0x66, 0x66, 0x01, 0xD8}, FormKind::none},
        {"two segment overrides", {0x26, 0x2E, 0x8B, 0x07}, FormKind::none},
        {"LOCK", {0xF0, 0x01, 0x07}, FormKind::none},
        {"REP in front of ADD", {0xF3, 0x01, 0xD8}, FormKind::none},
        {"a jump with a prefix", {0x2E, 0x75, 0x02}, FormKind::none},
        {"je rel32", {0x66, 0x0F, 0x84, 0, 0, 0, 0}, FormKind::none},
        {"lea of a register", {0x8D, 0xC0}, FormKind::none},
        {"LOCK in front of a shift", {0xF0, 0xD1, 0xE0}, FormKind::none},
        {"test al,1 as F6 /1", {0xF6, 0xC8, 0x01}, FormKind::none},
        {"call [bx] (FF /2)", {0xFF, 0x17}, FormKind::none},
        {"group 1 as 82h", {0x82, 0xC0, 0x01}, FormKind::none},
        {"push sp", {0x54}, FormKind::none},
        {"pop sp", {0x5C}, FormKind::none},
        {"push eax", {0x66, 0x50}, FormKind::none},
        {"pop ax with a segment override", {0x2E, 0x58}, FormKind::none},
        {"ret 4", {0xC2, 0x04, 0x00}, FormKind::none},
        {"ret with 66h", {0x66, 0xC3}, FormKind::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const sim::cpu::Decoded d = sim::cpu::decode(c.bytes);
        ASSERT_EQ(d.length, c.bytes.size());
        const sim::cpu::Form f = sim::cpu::match_form(d);
        EXPECT_EQ(int(f.kind), int(c.kind));
        if (c.kind == FormKind::none) continue;
        EXPECT_EQ(f.length, d.length);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.memory, c.memory);
        if (f.memory) {
            EXPECT_EQ(f.segment, c.segment);
            EXPECT_EQ(f.rm, c.rm);
            EXPECT_EQ(f.displacement, c.displacement);
        }
        EXPECT_EQ(f.immediate, c.immediate);
        EXPECT_EQ(f.mended, c.mended);
    }
}

}  // namespace
