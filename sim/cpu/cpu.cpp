#include "sim/cpu/cpu.h"

#include <array>
#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>
#include <stdexcept>

#include <x86emu.h>

namespace sim::cpu {

namespace {

// ---- FLAGS -------------------------------------------------------------------

constexpr std::uint32_t flag_carry = 0x0001;
constexpr std::uint32_t flag_trap = 0x0100;
constexpr std::uint32_t flag_interrupt = 0x0200;
// Bits a 386 keeps in FLAGS in real mode: the arithmetic flags, TF, IF, DF,
// OF, IOPL (12..13) and NT (14); bit 1 always reads 1, bit 15 always 0.
constexpr std::uint32_t flags_386_bits = 0x7FD5;
constexpr std::uint32_t flags_always_on = 0x0002;
constexpr std::uint32_t flags_high_nibble = 0xF000;

// ---- Instruction bytes ---------------------------------------------------------

constexpr std::uint8_t op_pushf = 0x9C;
constexpr std::uint8_t op_sti = 0xFB;
constexpr std::uint8_t op_hlt = 0xF4;
constexpr std::uint8_t op_int = 0xCD;

// No x86 instruction is longer than 15 bytes.
constexpr std::size_t max_instruction_bytes = 15;

// ---- The PSP ---------------------------------------------------------------------

constexpr std::uint16_t psp_int20 = 0x0000;       // CD 20: a program that returns to PSP:0 ends
constexpr std::uint16_t psp_memory_end = 0x0002;  // the segment past the program's memory
constexpr std::uint16_t psp_command_tail = 0x0080;
constexpr std::uint16_t com_start = 0x0100;
constexpr std::uint16_t com_stack_top = 0xFFFE;

// The table of stage marks in the image: this signature, then entries of an
// address word and a stage byte, up to a zero address.
constexpr std::string_view stage_signature = "ZUV stages";
constexpr std::size_t stage_entry_bytes = 3;

std::string hex(std::uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, unsigned(v));
    return buf;
}

std::string address(std::uint16_t segment, std::uint16_t offset) { return hex(segment, 4) + ":" + hex(offset, 4); }

// Why the run stopped.
enum class Stopped { running, exited, fault, stop, exception };

class Cpu final : public Processor {
public:
    Cpu(Machine& machine, const Model& model, const Options& options)
        : machine_(machine),
          bus_(machine.bus()),
          memory_(machine.memory_map()),
          pic_(machine.pic()),
          model_(model),
          options_(options),
          clock_(model.model),
          dots_(model.core) {
        emu_ = x86emu_new(X86EMU_PERM_RWX, X86EMU_PERM_RW);
        emu_->_private = this;
        x86emu_set_memio_handler(emu_, &Cpu::on_memio);
        x86emu_set_code_handler(emu_, &Cpu::on_instruction);
        x86emu_set_intr_handler(emu_, &Cpu::on_interrupt);
        live_ = emu_;
        machine_.attach_processor(this);
    }
    ~Cpu() {
        machine_.attach_processor(nullptr);
        x86emu_done(emu_);
    }
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    bool interrupts_enabled() const override { return live_->x86.R_FLG & flag_interrupt; }

    void load(std::span<const std::uint8_t> image);
    Result run();

private:
    static unsigned on_memio(x86emu_t* emu, std::uint32_t addr, std::uint32_t* val, unsigned type);
    static int on_instruction(x86emu_t* emu);
    static int on_interrupt(x86emu_t* emu, std::uint8_t num, unsigned type);

    [[gnu::noinline]] unsigned data_access(x86emu_t* emu, std::uint32_t addr, std::uint32_t* val, unsigned type);
    unsigned memio(std::uint32_t addr, std::uint32_t* val, unsigned type);
    int between_instructions();
    void begin_instruction();
    void finish_instruction();
    void repetition_access(unsigned type);
    void find_stage_marks(std::span<const std::uint8_t> image);
    void fix_pushed_flags();
    bool take_interrupt();
    bool native_code();
    void enter_interrupt(int vector);
    void return_from_interrupt();
    void bios_video();
    void dos_services();
    void dos_terminate(int status);
    void charge_clocks(std::uint32_t clocks);
    void fault(const std::string& what);
    void stop(Stopped why) {
        if (stopped_ == Stopped::running) stopped_ = why;
        x86emu_stop(live_);
    }
    void push16(std::uint16_t v);
    std::uint16_t pop16();
    void set_segment(sel_t* seg, std::uint16_t value) { x86emu_set_seg_register(live_, seg, value); }
    std::uint32_t here() const { return linear(live_->x86.R_CS, live_->x86.R_IP); }
    std::string where() const { return address(live_->x86.R_CS, live_->x86.R_IP); }
    std::string instruction_address() const { return address(start_cs_, start_ip_); }
    void set_return_carry(bool carry);
    bool halt_until_interrupt();

    Machine& machine_;
    Bus& bus_;
    Memory& memory_;
    Pic& pic_;
    const Model& model_;
    Options options_;
    x86emu_t* emu_ = nullptr;
    // The state the callbacks work on: libx86emu runs on a copy of emu_ and
    // hands that to them.
    x86emu_t* live_ = nullptr;

    // The program's code: from the PSP to the end of the image.
    std::uint32_t image_begin_ = 0, image_size_ = 0;
    std::uint16_t image_end_offset_ = 0;

    // The instruction under way: where it began, what it is, what it was
    // priced at.
    bool started_ = false;
    bool ran_any_ = false;
    std::uint16_t start_cs_ = 0, start_ip_ = 0;
    std::uint32_t start_flags_ = 0;
    Decoded decoded_{};
    bool predicted_taken_ = false;
    // A repeated string instruction: the clocks of one repetition, charged
    // before each repetition's first access, and how many are still to come.
    std::uint32_t repetition_clocks_ = 0;
    std::uint32_t repetitions_left_ = 0;
    unsigned repetition_accesses_ = 0;  // accesses of each repetition that come first
    unsigned accesses_per_repetition_ = 1;
    // STI lets one more instruction run before interrupts are taken.
    bool interrupt_shadow_ = false;

    CpuClock clock_;
    DotConverter dots_;
    std::uint64_t mispredicted_ = 0;
    // Where the stages of the program's frame loop begin: stage by offset in
    // the program segment (0: none).
    std::vector<std::uint8_t> stage_at_;
    bool has_stage_marks_ = false;

    Stopped stopped_ = Stopped::running;
    int exit_status_ = 0;
    std::string fault_;
    std::exception_ptr exception_;
};

// ---- Loading -------------------------------------------------------------------

void Cpu::load(std::span<const std::uint8_t> image) {
    if (image.size() > max_com_size) {
        throw std::invalid_argument("a .COM program holds at most " + std::to_string(max_com_size) + " bytes, not " +
                                    std::to_string(image.size()));
    }
    const std::uint32_t psp = linear(program_segment, 0);
    std::uint8_t* mem = memory_.data();
    // The PSP: INT 20h at its start, the end of the program's memory, an
    // empty command tail.
    std::fill(mem + psp, mem + psp + com_start, 0);
    mem[psp + psp_int20] = op_int;
    mem[psp + psp_int20 + 1] = 0x20;
    const std::uint32_t paragraphs = std::min<std::uint32_t>(options_.free_paragraphs, 0xA000 - program_segment);
    memory_.set16(psp + psp_memory_end, std::uint16_t(program_segment + paragraphs));
    mem[psp + psp_command_tail] = 0;
    mem[psp + psp_command_tail + 1] = 0x0D;
    std::copy(image.begin(), image.end(), mem + psp + com_start);
    find_stage_marks(image);
    image_begin_ = psp;
    image_size_ = std::uint32_t(com_start + image.size());
    image_end_offset_ = std::uint16_t(image_size_);
    // The program's own memory is its segment (or less, when DOS has less).
    machine_.watch().set_program_memory(psp, psp + std::min<std::uint32_t>(paragraphs * 16, 0x10000));

    // The stack at the top of the segment (or of the memory DOS has), with a
    // zero word on it: a RET from the program goes to PSP:0.
    const std::uint16_t sp = paragraphs >= 0x1000 ? com_stack_top : std::uint16_t(paragraphs * 16 - 2);
    memory_.set16(psp + sp, 0);

    x86emu_regs_t& x = emu_->x86;
    for (sel_t* seg : {x.R_CS_SEL, x.R_DS_SEL, x.R_ES_SEL, x.R_SS_SEL, x.R_FS_SEL, x.R_GS_SEL}) {
        x86emu_set_seg_register(emu_, seg, program_segment);
    }
    // The registers as MS-DOS leaves them for a .COM.
    x.R_EAX = 0;
    x.R_EBX = 0;
    x.R_ECX = 0x00FF;
    x.R_EDX = program_segment;
    x.R_ESI = com_start;
    x.R_EDI = sp;
    x.R_EBP = 0x091C;
    x.R_ESP = sp;
    x.R_EIP = com_start;
    x.R_EFLG = flags_always_on | flag_interrupt;
}

// ---- Running -------------------------------------------------------------------

Result Cpu::run() {
    for (;;) {
        x86emu_run(emu_, 0);
        live_ = emu_;
        if (stopped_ != Stopped::running) break;
        // libx86emu returns on HLT: the CPU waits for an interrupt.
        if (!halt_until_interrupt()) break;
    }
    if (stopped_ == Stopped::exception) std::rethrow_exception(exception_);
    Result r;
    r.instructions = clock_.instructions();
    r.clocks = clock_.clocks();
    r.unknown_instructions = clock_.unknown_instructions();
    r.mispredicted_branches = mispredicted_;
    switch (stopped_) {
    case Stopped::exited:
        r.finished = true;
        r.status = exit_status_;
        break;
    case Stopped::fault:
        r.finished = true;
        r.status = fault_exit_status;
        r.fault = fault_;
        break;
    default: break;
    }
    return r;
}

bool Cpu::halt_until_interrupt() {
    x86emu_regs_t& x = emu_->x86;
    const std::uint16_t at = std::uint16_t(x.R_IP - 1);
    if (memory_.get8(linear(x.R_CS, at)) != op_hlt) {
        fault("the emulator stopped at " + where());
        return false;
    }
    if (!(x.R_FLG & flag_interrupt)) {
        fault("HLT with interrupts disabled at " + address(x.R_CS, at) + ": the machine would stop for good");
        return false;
    }
    try {
        // Nothing happens but the chips' own events until a line is pending.
        Clock& clock = bus_.clock();
        while (!pic_.requesting()) bus_.tick(std::max<std::uint64_t>(1, clock.next_event - clock.now));
    } catch (const Stop&) {
        stopped_ = Stopped::stop;
        return false;
    } catch (...) {
        exception_ = std::current_exception();
        stopped_ = Stopped::exception;
        return false;
    }
    return true;
}

void Cpu::charge_clocks(std::uint32_t clocks) {
    // Dot clocks for CPU clocks, the fraction carried to the next instruction.
    bus_.tick(dots_.advance(clocks));
}

void Cpu::fault(const std::string& what) {
    fault_ = what;
    machine_.watch().record({Fault::Kind::cpu, bus_.now(), here(), what});
    stop(Stopped::fault);
}

// ---- Between instructions ------------------------------------------------------

int Cpu::on_instruction(x86emu_t* emu) {
    Cpu& cpu = *static_cast<Cpu*>(emu->_private);
    cpu.live_ = emu;
    try {
        return cpu.between_instructions();
    } catch (const Stop&) {
        cpu.stop(Stopped::stop);
    } catch (...) {
        cpu.exception_ = std::current_exception();
        cpu.stop(Stopped::exception);
    }
    return 1;
}

int Cpu::between_instructions() {
    if (started_) finish_instruction();
    for (;;) {
        if (stopped_ != Stopped::running) return 1;
        if (take_interrupt()) continue;
        if (here() - image_begin_ < image_size_) break;
        if (!native_code()) return 1;
    }
    const x86emu_regs_t& x = live_->x86;
    // SP 0 is the empty stack at the top of the segment (the next push wraps
    // round to FFFEh).
    const std::uint32_t sp = x.R_SP ? x.R_SP : 0x10000;
    if (x.R_SS != program_segment || sp < image_end_offset_) {
        fault("the stack left the program's memory (SS:SP " + address(x.R_SS, x.R_SP) + ") at " + where());
        return 1;
    }
    started_ = true;
    start_cs_ = x.R_CS;
    start_ip_ = x.R_IP;
    start_flags_ = x.R_FLG;
    if (has_stage_marks_ && start_cs_ == program_segment && stage_at_[start_ip_]) {
        machine_.mark_stage(stage_at_[start_ip_]);
    }
    begin_instruction();
    return 0;
}

// The instruction about to run, priced from its bytes and from FLAGS and ECX:
// its clocks pass now, before its accesses (a repeated string instruction's
// repetitions one by one, before each of them).
void Cpu::begin_instruction() {
    const x86emu_regs_t& x = live_->x86;
    std::array<std::uint8_t, max_instruction_bytes> bytes;
    const std::uint8_t* mem = memory_.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = mem[linear(start_cs_, std::uint16_t(start_ip_ + i))];
    }
    decoded_ = decode(bytes);
    Outcome outcome;
    outcome.taken = branch_taken(decoded_, x.R_EFLG, x.R_ECX);
    outcome.count = repeat_count(decoded_, x.R_ECX);
    predicted_taken_ = outcome.taken;
    std::uint32_t clocks = clock_.charge(decoded_, outcome);
    repetitions_left_ = 0;
    if (decoded_.rep && outcome.count > 0) {
        // One repetition's share: what the count adds for each.
        const std::uint32_t once = execution_clocks(model_.model, decoded_, {outcome.taken, 0});
        const std::uint32_t all = execution_clocks(model_.model, decoded_, outcome);
        repetition_clocks_ = (all - once) / outcome.count;
        repetitions_left_ = outcome.count;
        repetition_accesses_ = 0;
        // CMPS reads two operands a repetition; the others begin each with one access.
        accesses_per_repetition_ = decoded_.timing == Timing::rep_cmps ? 2 : 1;
        clocks -= repetition_clocks_ * outcome.count;
    }
    charge_clocks(clocks);
}

// An access of a repeated string instruction: the first of each repetition
// lets that repetition's clocks pass first. Only the accesses that begin a
// repetition count (a MOVS's read, not its write).
void Cpu::repetition_access(unsigned type) {
    const unsigned kind = type & ~0xFFu;
    const Timing t = decoded_.timing;
    const bool first_kind = t == Timing::rep_ins    ? kind == X86EMU_MEMIO_I
                            : t == Timing::rep_stos ? kind == X86EMU_MEMIO_W
                                                    : kind == X86EMU_MEMIO_R;
    if (!first_kind) return;
    if (repetition_accesses_++ % accesses_per_repetition_ != 0) return;
    --repetitions_left_;
    charge_clocks(repetition_clocks_);
}

void Cpu::find_stage_marks(std::span<const std::uint8_t> image) {
    const std::string_view text(reinterpret_cast<const char*>(image.data()), image.size());
    const std::size_t at = text.find(stage_signature);
    if (at == std::string_view::npos) return;
    stage_at_.assign(0x10000, 0);
    for (std::size_t e = at + stage_signature.size(); e + stage_entry_bytes <= image.size(); e += stage_entry_bytes) {
        const std::uint16_t offset = std::uint16_t(image[e] | (image[e + 1] << 8));
        if (offset == 0) break;
        stage_at_[offset] = image[e + 2];
    }
    has_stage_marks_ = true;
}

// The instruction that has just run: its clocks, and what libx86emu does
// differently from a 386.
void Cpu::finish_instruction() {
    const x86emu_regs_t& x = live_->x86;
    // A branch worked out as not taken must have gone on to the next
    // instruction. (One worked out as taken may go there too: a jump to the
    // next instruction.)
    const bool went_on = x.R_CS == start_cs_ && x.R_IP == std::uint16_t(start_ip_ + decoded_.length);
    if (decoded_.flow == Flow::branch && !predicted_taken_ && !went_on) ++mispredicted_;
    if (repetitions_left_) charge_clocks(repetition_clocks_ * repetitions_left_);
    repetitions_left_ = 0;
    if (!decoded_.two_byte && decoded_.opcode == op_pushf) fix_pushed_flags();
    interrupt_shadow_ = !decoded_.two_byte && decoded_.opcode == op_sti && !(start_flags_ & flag_interrupt);
    started_ = false;
    ran_any_ = true;
}

// libx86emu's PUSHF stores only the arithmetic and control flags, as a 286
// does in real mode; a 386 stores IOPL and NT (bits 12..14) as last loaded.
// Put into the image just stored what the chosen processor would have.
// PUSHFD's upper half (VM and RF clear, no AC on a 386) is as libx86emu
// stores it; its lower half is the same word as PUSHF's.
void Cpu::fix_pushed_flags() {
    const x86emu_regs_t& x = live_->x86;
    const std::uint32_t at = linear(x.R_SS, x.R_SP);
    std::uint16_t image = std::uint16_t((x.R_FLG & flags_386_bits) | flags_always_on);
    switch (options_.flags) {
    case FlagsImage::i386: break;
    case FlagsImage::i286: image = std::uint16_t(image & ~flags_high_nibble); break;
    case FlagsImage::i8086: image = std::uint16_t(image | flags_high_nibble); break;
    }
    memory_.set16(at, image);
}

bool Cpu::take_interrupt() {
    if (interrupt_shadow_) {
        interrupt_shadow_ = false;
        return false;
    }
    if (!(live_->x86.R_FLG & flag_interrupt) || !pic_.requesting()) return false;
    const int vector = pic_.acknowledge();
    if (vector < 0) return false;
    // Taking it costs about what INT n costs, before the processor's pushes.
    charge_clocks(clock_.charge_interrupt());
    enter_interrupt(vector);
    return true;
}

void Cpu::push16(std::uint16_t v) {
    x86emu_regs_t& x = live_->x86;
    x.R_SP = std::uint16_t(x.R_SP - 2);
    bus_.write16(linear(x.R_SS, x.R_SP), linear(x.R_SS, std::uint16_t(x.R_SP + 1)), v);
}

std::uint16_t Cpu::pop16() {
    x86emu_regs_t& x = live_->x86;
    const std::uint16_t v = bus_.read16(linear(x.R_SS, x.R_SP), linear(x.R_SS, std::uint16_t(x.R_SP + 1)));
    x.R_SP = std::uint16_t(x.R_SP + 2);
    return v;
}

void Cpu::enter_interrupt(int vector) {
    x86emu_regs_t& x = live_->x86;
    push16(std::uint16_t((x.R_FLG & flags_386_bits) | flags_always_on));
    push16(x.R_CS);
    push16(x.R_IP);
    x.R_FLG &= ~(flag_interrupt | flag_trap);
    const std::uint16_t offset = bus_.read16(std::uint32_t(4 * vector), std::uint32_t(4 * vector + 1));
    const std::uint16_t segment = bus_.read16(std::uint32_t(4 * vector + 2), std::uint32_t(4 * vector + 3));
    set_segment(x.R_CS_SEL, segment);
    x.R_EIP = offset;
}

// The IRET at the end of native code.
void Cpu::return_from_interrupt() {
    x86emu_regs_t& x = live_->x86;
    const std::uint16_t ip = pop16();
    const std::uint16_t cs = pop16();
    const std::uint16_t flags = pop16();
    set_segment(x.R_CS_SEL, cs);
    x.R_EIP = ip;
    x.R_FLG = (x.R_FLG & 0xFFFF0000u) | (flags & flags_386_bits) | flags_always_on;
}

// The CPU has come to an address outside the program: native code of the
// BIOS or DOS runs and returns as its IRET would; anything else is a fault.
bool Cpu::native_code() {
    const Far at{live_->x86.R_IP, live_->x86.R_CS};
    if (at == bios_video_services) {
        bios_video();
    } else if (at == dos_services_entry) {
        dos_services();
    } else if (at == dos_terminate_entry) {
        dos_terminate(0);
    } else if (const std::function<void()>* entry = machine_.native_entry(at)) {
        (*entry)();
    } else {
        fault("execution outside the program and the BIOS at " + where() +
              (ran_any_ ? " (after the instruction at " + instruction_address() + ")" : ""));
        return false;
    }
    if (stopped_ == Stopped::running) return_from_interrupt();
    return stopped_ == Stopped::running;
}

// ---- BIOS and DOS services -------------------------------------------------------

// What an IRET will load into FLAGS: the word below CS and IP on the stack.
void Cpu::set_return_carry(bool carry) {
    const x86emu_regs_t& x = live_->x86;
    const std::uint32_t at = linear(x.R_SS, std::uint16_t(x.R_SP + 4));
    const std::uint16_t flags = memory_.get16(at);
    memory_.set16(at, std::uint16_t(carry ? flags | flag_carry : flags & ~flag_carry));
}

void Cpu::bios_video() {
    x86emu_regs_t& x = live_->x86;
    Bios& bios = machine_.bios();
    switch (x.R_AH) {
    case 0x00: {
        const std::uint8_t mode = x.R_AL & 0x7F;
        bios.set_mode(x.R_AL);
        // The mode flag that Phoenix and AMI BIOSes return in AL.
        x.R_AL = mode > 7 ? 0x20 : mode == 6 ? 0x3F : 0x30;
        return;
    }
    case 0x02: bios.set_cursor(x.R_BH, x.R_DH, x.R_DL); return;
    case 0x1A:
        if (x.R_AL == 0x00) {
            // A BIOS with the function says so in AL; one without leaves
            // every register as it was.
            if (bios.has_display_code()) x.R_AL = 0x1A;
            x.R_BX = bios.read_display_code(x.R_BX);
            return;
        }
        break;
    default: break;
    }
    fault("INT 10h function " + hex(x.R_AX, 4) + "h (called at " + instruction_address() +
          ") is not provided by the machine's BIOS");
}

void Cpu::dos_services() {
    x86emu_regs_t& x = live_->x86;
    Dos& dos = machine_.dos();
    switch (x.R_AH) {
    case 0x09: {
        // Write a string that ends with '$'.
        std::string text;
        for (std::uint16_t i = 0; i < 0xFFFF; ++i) {
            const char c = char(memory_.get8(linear(x.R_DS, std::uint16_t(x.R_DX + i))));
            if (c == '$') break;
            text += c;
        }
        dos.write_stdout(text.data(), text.size());
        x.R_AL = '$';
        return;
    }
    case 0x40: {
        // Write CX bytes at DS:DX to a handle; 1 (standard output) and 2
        // (standard error) are both the console.
        if (x.R_BX != 1 && x.R_BX != 2) {
            x.R_AX = 6;  // invalid handle
            set_return_carry(true);
            return;
        }
        std::string bytes(x.R_CX, '\0');
        for (std::uint16_t i = 0; i < x.R_CX; ++i) {
            bytes[i] = char(memory_.get8(linear(x.R_DS, std::uint16_t(x.R_DX + i))));
        }
        dos.write_stdout(bytes.data(), bytes.size());
        x.R_AX = x.R_CX;
        set_return_carry(false);
        return;
    }
    case 0x4C: dos_terminate(x.R_AL); return;
    default: break;
    }
    fault("DOS function " + hex(x.R_AH, 2) + "h (INT 21h at " + instruction_address() +
          ") is not provided by the machine's DOS");
}

void Cpu::dos_terminate(int status) {
    machine_.dos_exit(status);
    exit_status_ = status;
    stop(Stopped::exited);
}

// ---- Faults from the emulator ------------------------------------------------------

int Cpu::on_interrupt(x86emu_t* emu, std::uint8_t num, unsigned type) {
    Cpu& cpu = *static_cast<Cpu*>(emu->_private);
    cpu.live_ = emu;
    const bool restart = type & INTR_MODE_RESTART;
    // INT n and INTO go through the vector table, as on the real processor.
    if ((type & 0xFF) == INTR_TYPE_SOFT && !restart) return 0;
    const x86emu_regs_t& x = emu->x86;
    std::string what;
    switch (num) {
    case 0x00: what = "divide error"; break;
    case 0x06: {
        what = "unknown opcode";
        const unsigned shown = std::min<unsigned>(x.instr_len, 4);
        for (unsigned i = 0; i < shown; ++i) {
            what += ' ';
            what += hex(x.instr_buf[i], 2);
        }
        break;
    }
    case 0x0D: what = "general protection fault (an offset past FFFFh?)"; break;
    default: what = "processor exception " + hex(num, 2) + "h"; break;
    }
    cpu.fault(what + " at " + address(x.saved_cs, std::uint16_t(x.saved_eip)));
    return 1;
}

// ---- Memory and ports ------------------------------------------------------------

unsigned Cpu::on_memio(x86emu_t* emu, std::uint32_t addr, std::uint32_t* val, unsigned type) {
    Cpu& cpu = *static_cast<Cpu*>(emu->_private);
    if ((type & ~0xFFu) == X86EMU_MEMIO_X) {
        // Code comes from memory without a bus cycle of its own: the
        // program's code is in RAM, which costs nothing here. Every
        // instruction starts with a fetch, so this path is kept short.
        const unsigned size = type & 0xFF;
        const unsigned width = size == X86EMU_MEMIO_16 ? 2 : size == X86EMU_MEMIO_32 ? 4 : 1;
        const std::uint8_t* mem = cpu.memory_.data();
        std::uint32_t v = 0;
        for (unsigned i = 0; i < width; ++i) v |= std::uint32_t(mem[(addr + i) & (memory_size - 1)]) << (8 * i);
        *val = v;
        return 0;
    }
    return cpu.data_access(emu, addr, val, type);
}

unsigned Cpu::data_access(x86emu_t* emu, std::uint32_t addr, std::uint32_t* val, unsigned type) {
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

unsigned Cpu::memio(std::uint32_t addr, std::uint32_t* val, unsigned type) {
    if (repetitions_left_) repetition_access(type);
    const unsigned size = type & 0xFF;
    const unsigned width = size == X86EMU_MEMIO_16 ? 2 : size == X86EMU_MEMIO_32 ? 4 : 1;
    switch (type & ~0xFFu) {
    case X86EMU_MEMIO_R:
        if (stopped_ != Stopped::running) {
            *val = 0;
            return 0;
        }
        if (size == X86EMU_MEMIO_8_NOPERM) {
            *val = memory_.get8(addr);
        } else if (width == 1) {
            *val = bus_.read8(addr & (memory_size - 1));
        } else if (width == 2) {
            *val = bus_.read16(addr & (memory_size - 1), (addr + 1) & (memory_size - 1));
        } else {
            // A 32-bit operand: two 16-bit cycles on the machine's bus.
            const std::uint32_t lo = bus_.read16(addr & (memory_size - 1), (addr + 1) & (memory_size - 1));
            const std::uint32_t hi = bus_.read16((addr + 2) & (memory_size - 1), (addr + 3) & (memory_size - 1));
            *val = lo | (hi << 16);
        }
        return 0;
    case X86EMU_MEMIO_W:
        if (stopped_ != Stopped::running) return 0;
        if (width == 1) {
            bus_.write8(addr & (memory_size - 1), std::uint8_t(*val));
        } else if (width == 2) {
            bus_.write16(addr & (memory_size - 1), (addr + 1) & (memory_size - 1), std::uint16_t(*val));
        } else {
            bus_.write16(addr & (memory_size - 1), (addr + 1) & (memory_size - 1), std::uint16_t(*val));
            bus_.write16((addr + 2) & (memory_size - 1), (addr + 3) & (memory_size - 1), std::uint16_t(*val >> 16));
        }
        return 0;
    case X86EMU_MEMIO_I: {
        if (stopped_ != Stopped::running) {
            *val = 0;
            return 0;
        }
        const std::uint16_t port = std::uint16_t(addr);
        if (width == 1) {
            *val = bus_.in8(port);
        } else if (width == 2) {
            *val = bus_.in16(port);
        } else {
            *val = bus_.in16(port) | (std::uint32_t(bus_.in16(std::uint16_t(port + 2))) << 16);
        }
        return 0;
    }
    case X86EMU_MEMIO_O: {
        if (stopped_ != Stopped::running) return 0;
        const std::uint16_t port = std::uint16_t(addr);
        if (width == 1) {
            bus_.out8(port, std::uint8_t(*val));
        } else if (width == 2) {
            bus_.out16(port, std::uint16_t(*val));
        } else {
            bus_.out16(port, std::uint16_t(*val));
            bus_.out16(std::uint16_t(port + 2), std::uint16_t(*val >> 16));
        }
        return 0;
    }
    default: return 0;
    }
}

}  // namespace

Result run_com(Machine& machine, const Model& model, std::span<const std::uint8_t> image, const Options& options) {
    Cpu cpu(machine, model, options);
    cpu.load(image);
    return cpu.run();
}

}  // namespace sim::cpu
