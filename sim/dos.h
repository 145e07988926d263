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
// DOS's own code, where its vectors point: terminate (INT 20h) and the
// function dispatcher (INT 21h), in the segment where IO.SYS lives.
inline constexpr std::uint16_t dos_segment = 0x0070;
inline constexpr Far dos_terminate_entry{0x0100, dos_segment};
inline constexpr Far dos_services_entry{0x0104, dos_segment};

class Dos {
public:
    // Its vectors.
    void power_on(Memory& memory) const;
    // The screen as DOS leaves it when it starts the program from the prompt.
    void show_prompt(Memory& memory, Vga& vga, const Bios& bios);

    void write_stdout(const char* bytes, std::size_t length);
    void exit(int status) { exit_status_ = status; }

    const std::string& stdout_bytes() const { return stdout_; }
    int exit_status() const { return exit_status_; }
    // Called for every byte the program writes to standard output.
    void set_stdout_sink(std::function<void(char)> sink) { stdout_sink_ = std::move(sink); }

private:
    std::string stdout_;
    int exit_status_ = 0;
    std::function<void(char)> stdout_sink_;
};

}  // namespace sim
