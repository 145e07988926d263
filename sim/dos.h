// DOS, as far as the program meets it: the text that the prompt left on the
// screen, the program's segment, writing to standard output (captured byte for
// byte), and the exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/bios.h"
#include "sim/memory.h"

namespace sim {

// Where DOS loads the program (its PSP segment).
inline constexpr std::uint16_t program_segment = 0x1000;

class Dos {
public:
    // The screen as DOS leaves it when it starts the program from the prompt.
    void show_prompt(Memory& memory, Vga& vga, const Bios& bios);

    void write_stdout(const char* bytes, std::size_t length);
    void exit(int status) {
        exited_ = true;
        exit_status_ = status;
    }

    const std::string& stdout_bytes() const { return stdout_; }
    bool exited() const { return exited_; }
    int exit_status() const { return exit_status_; }
    // Called for every byte the program writes to standard output.
    void set_stdout_sink(std::function<void(char)> sink) { stdout_sink_ = std::move(sink); }

private:
    std::string stdout_;
    bool exited_ = false;
    int exit_status_ = 0;
    std::function<void(char)> stdout_sink_;
};

} // namespace sim
