#include "sim/cpu/program.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "sim/cpu/faults.h"
#include "sim/cpu/services.h"

namespace sim::cpu {

namespace {

constexpr std::uint8_t op_int = 0xCD;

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

}  // namespace

ComProgram::ComProgram(Machine& machine, const CpuModel& model, const Options& options, CoreParts& parts)
    : machine_(machine),
      options_(options),
      bus_(machine.bus(), machine.config().wait_states, model.core),
      core_(bus_, model, options, parts, *this) {
    machine_.attach_processor(this);
}

void ComProgram::load(std::span<const std::uint8_t> image) {
    if (image.size() > max_com_size) {
        throw std::invalid_argument("a .COM program holds at most " + std::to_string(max_com_size) + " bytes, not " +
                                    std::to_string(image.size()));
    }
    Memory& memory = machine_.memory_map();
    const std::uint32_t psp = linear(program_segment, 0);
    std::uint8_t* mem = memory.data();
    // The PSP: INT 20h at its start, the end of the program's memory, an
    // empty command tail.
    std::fill(mem + psp, mem + psp + com_start, 0);
    mem[psp + psp_int20] = op_int;
    mem[psp + psp_int20 + 1] = 0x20;
    const std::uint32_t paragraphs = std::min<std::uint32_t>(options_.free_paragraphs, 0xA000 - program_segment);
    memory.set16(psp + psp_memory_end, std::uint16_t(program_segment + paragraphs));
    mem[psp + psp_command_tail] = 0;
    mem[psp + psp_command_tail + 1] = 0x0D;
    std::copy(image.begin(), image.end(), mem + psp + com_start);
    find_stage_marks(image);
    const std::uint32_t image_size = std::uint32_t(com_start + image.size());
    core_.set_code(psp, image_size, program_segment, stage_at_.empty() ? nullptr : stage_at_.data());
    core_.set_stack(program_segment, std::uint16_t(image_size));
    // The program's own memory is its segment (or less, when DOS has less).
    machine_.set_program_memory(psp, psp + std::min<std::uint32_t>(paragraphs * 16, 0x10000));

    // The stack at the top of the segment (or of the memory DOS has), with a
    // zero word on it: a RET from the program goes to PSP:0.
    const std::uint16_t sp = paragraphs >= 0x1000 ? com_stack_top : std::uint16_t(paragraphs * 16 - 2);
    memory.set16(psp + sp, 0);
    set_registers(sp);
}

// The registers as MS-DOS leaves them for a .COM.
void ComProgram::set_registers(std::uint16_t sp) {
    x86emu_regs_t& x = core_.registers();
    for (sel_t* seg : {x.R_CS_SEL, x.R_DS_SEL, x.R_ES_SEL, x.R_SS_SEL, x.R_FS_SEL, x.R_GS_SEL}) {
        core_.set_segment(seg, program_segment);
    }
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

void ComProgram::find_stage_marks(std::span<const std::uint8_t> image) {
    const std::string_view text(reinterpret_cast<const char*>(image.data()), image.size());
    const std::size_t at = text.find(stage_signature);
    if (at == std::string_view::npos) return;
    stage_at_.assign(0x10000, 0);
    for (std::size_t e = at + stage_signature.size(); e + stage_entry_bytes <= image.size(); e += stage_entry_bytes) {
        const std::uint16_t offset = std::uint16_t(image[e] | (image[e + 1] << 8));
        if (offset == 0) break;
        stage_at_[offset] = image[e + 2];
    }
}

Result ComProgram::result() const {
    Result r;
    const CpuClock& clock = core_.clock();
    r.instructions = clock.instructions();
    r.clocks = clock.clocks();
    r.unknown_instructions = clock.unknown_instructions();
    r.mispredicted_branches = core_.mispredicted_branches();
    r.stepped_instructions = core_.stepped_instructions();
    r.own_form_instructions = core_.own_form_instructions();
    r.mended_instructions = core_.mended_instructions();
    switch (core_.stopped()) {
    case Stopped::exited:
        r.finished = true;
        r.status = core_.exit_status();
        break;
    case Stopped::fault:
        r.finished = true;
        r.status = fault_exit_status;
        r.fault = core_.fault_line();
        break;
    default: break;
    }
    return r;
}

// The CPU has come to an address outside the program: native code of the
// BIOS or DOS runs and returns as its IRET would; anything else is a fault.
bool ComProgram::outside_code(Core& core) {
    const x86emu_regs_t& x = core.registers();
    const Far at{x.R_IP, x.R_CS};
    const int called = core.take_called_vector();
    if (at == bios_iret && called >= 0) {
        // The program asked for a service that nothing here provides.
        core.fault("INT " + hex(std::uint32_t(called), 2) + "h (called at " + core.instruction_address() +
                   ") is not provided by the machine's " + (called < 0x20 ? "BIOS" : "DOS"));
        return false;
    }
    if (const std::optional<ServiceCall> call =
            call_service(machine_, at, core.registers(), core.instruction_address())) {
        switch (call->ends) {
        case ServiceCall::Ends::returned: break;
        case ServiceCall::Ends::exited:
            machine_.dos_exit(call->status);
            core.exit(call->status);
            break;
        case ServiceCall::Ends::refused: core.fault(call->refused); break;
        }
    } else if (const std::function<void()>* entry = machine_.native_entry(at)) {
        (*entry)();
    } else {
        core.fault("execution outside the program and the BIOS at " + core.where() +
                   (core.ran_any() ? " (after the instruction at " + core.instruction_address() + ")" : ""));
        return false;
    }
    if (core.running()) core.return_from_interrupt();
    return core.running();
}

void ComProgram::faulted(const std::string& line, std::uint32_t address) {
    machine_.watch().record({Fault::Kind::cpu, machine_.now(), address, line});
}

}  // namespace sim::cpu
