// The command line of `zuv`, parsed into one plain struct.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuv_host {

// A key pressed by script: its make code arrives when frame `frame` begins,
// its break code one frame later.
struct ScriptedKey {
    std::string name;     // as written on the command line
    int key = -1;         // index into key_table()
    std::uint64_t frame = 0;
};

// A frame to be written as a PNG at the adapter's native resolution.
struct Screenshot {
    bool at_end = false;  // the screen as the run leaves it
    std::uint64_t frame = 0;
    std::string path;
};

struct Recording {
    enum class Kind { video, png_folder } kind = Kind::video;
    // Video: the container, from the file name ("mp4", "webm", "mkv").
    std::string format;
    std::string path;  // the file, or the folder (without its trailing slash)
};

inline constexpr const char* native_cpu = "native";

struct Options {
    bool headless = false;
    std::optional<std::uint64_t> frames;  // show frames 0..frames-1, then stop
    std::vector<ScriptedKey> presses;
    std::vector<Screenshot> screenshots;
    std::uint8_t adapter = 0x08;          // display combination code the BIOS reports
    std::uint32_t io_cost = 0;            // 0: the machine's default
    std::uint32_t vram_cost = 0;
    std::optional<Recording> record;
    // Window only.
    int scale = 0;                        // 0: chosen from the desktop's size
    bool integer = false;
    bool fullscreen = false;
    // Run the real ZUV.COM in DOSBox instead of the simulated PC.
    bool dosbox = false;
    // What runs on the simulated PC: the host build of the program
    // (native_cpu), or a .COM on an emulated CPU of this model.
    std::string cpu = native_cpu;
    // The .COM for an emulated CPU; empty: ZUV.COM beside zuv.
    std::string program;
    // The beam report of the run (JSON), and one frame's timeline as a PNG.
    std::optional<std::string> beam_report;
    std::optional<Screenshot> beam_picture;
};

struct ParseResult {
    Options options;
    // -1: go on and run. Otherwise exit at once with this status after
    // printing `message` (to standard output for --help, standard error else).
    int exit_status = -1;
    std::string message;
};

// Parses argv (argv[0] is the program's name). Never prints, never exits.
ParseResult parse_command_line(int argc, const char* const* argv);

// The text of --help.
std::string help_text();

// The text of --cpu list: a line for each choice.
std::string cpu_list_text();

// Whole-number parsing used for option values: digits only, no sign, no
// spaces, no overflow.
std::optional<std::uint64_t> parse_count(const std::string& text);

} // namespace zuv_host
