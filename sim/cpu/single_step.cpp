#include "sim/cpu/single_step.h"

#include <utility>

#include "sim/cpu/core.h"
#include "sim/cpu/cpu_bus.h"

namespace sim::cpu {

namespace {

// The segments whose 64 KiB lie below 1 MiB: their instructions can be kept
// decoded by offset.
constexpr std::uint16_t last_whole_segment = 0xF000;

// The core wired to the machine for one instruction: the whole of memory is
// its code (so execution never leaves it), and a fault is recorded as the
// program's would be.
class OneInstruction final : public Processor, private CoreSystem {
public:
    OneInstruction(Machine& machine, const CpuModel& model, const Options& options, CoreParts& parts)
        : machine_(machine),
          bus_(machine.bus(), machine.config().wait_states, model.core),
          core_(bus_, model, options, parts, *this) {
        machine_.attach_processor(this);
    }
    ~OneInstruction() { machine_.attach_processor(nullptr); }
    OneInstruction(const OneInstruction&) = delete;
    OneInstruction& operator=(const OneInstruction&) = delete;

    StepResult run(const Registers& before);
    bool interrupts_enabled() const override { return core_.interrupts_enabled(); }

private:
    void load(const Registers& r);
    Registers registers() const;
    bool outside_code(Core&) override { return false; }
    void mark_stage(std::uint8_t) override {}
    void faulted(const std::string& line, std::uint32_t address) override {
        machine_.watch().record({Fault::Kind::cpu, machine_.now(), address, line});
    }

    Machine& machine_;
    CpuBus bus_;
    Core core_;
};

// The stack is checked only at the first boundary, where it is as loaded.
void OneInstruction::load(const Registers& r) {
    core_.reset();
    core_.set_code(0, memory_size, r.cs <= last_whole_segment ? r.cs : no_segment, nullptr);
    core_.set_stack(r.ss, 0);
    core_.run_one_instruction();
    machine_.set_program_memory(0, memory_size);
    x86emu_regs_t& x = core_.registers();
    const std::pair<sel_t*, std::uint16_t> segments[] = {{x.R_ES_SEL, r.es}, {x.R_CS_SEL, r.cs}, {x.R_SS_SEL, r.ss},
                                                         {x.R_DS_SEL, r.ds}, {x.R_FS_SEL, r.fs}, {x.R_GS_SEL, r.gs}};
    for (const auto& [seg, value] : segments) core_.set_segment(seg, value);
    x.R_EAX = r.eax;
    x.R_ECX = r.ecx;
    x.R_EDX = r.edx;
    x.R_EBX = r.ebx;
    x.R_ESP = r.esp;
    x.R_EBP = r.ebp;
    x.R_ESI = r.esi;
    x.R_EDI = r.edi;
    x.R_EIP = r.eip;
    x.R_EFLG = r.eflags;
}

Registers OneInstruction::registers() const {
    const x86emu_regs_t& x = core_.registers();
    return {x.R_EAX, x.R_ECX,  x.R_EDX, x.R_EBX, x.R_ESP, x.R_EBP, x.R_ESI, x.R_EDI,
            x.R_EIP, x.R_EFLG, x.R_ES,  x.R_CS,  x.R_SS,  x.R_DS,  x.R_FS,  x.R_GS};
}

StepResult OneInstruction::run(const Registers& before) {
    load(before);
    core_.run();
    if (core_.stopped() == Stopped::stop) throw Stop{};
    StepResult r;
    r.after = registers();
    r.faulted = core_.stopped() == Stopped::fault;
    r.fault = core_.fault_line();
    r.clocks = core_.clock().clocks();
    r.path = core_.own_form_instructions()  ? StepPath::own_form
             : core_.stepped_instructions() ? StepPath::emulator
             : core_.clock().instructions() ? StepPath::poll_loop
             : r.faulted                    ? StepPath::refused
                                            : StepPath::emulator;
    return r;
}

}  // namespace

struct InstructionRunner::State {
    State(Machine& m, const CpuModel& c, const Options& o) : machine(m), model(c), options(o) {}
    Machine& machine;
    const CpuModel& model;
    Options options;
    CoreParts parts;
};

InstructionRunner::InstructionRunner(Machine& machine, const CpuModel& model, const Options& options)
    : state_(std::make_unique<State>(machine, model, options)) {}

InstructionRunner::~InstructionRunner() = default;

StepResult InstructionRunner::run(const Registers& before) {
    return OneInstruction(state_->machine, state_->model, state_->options, state_->parts).run(before);
}

StepResult run_instruction(Machine& machine, const CpuModel& model, const Registers& before, const Options& options) {
    return InstructionRunner(machine, model, options).run(before);
}

}  // namespace sim::cpu
