#include "host/dosbox.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/recorder.h"

namespace zuv_host {

namespace {

bool is_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool copy_file(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in && out.good();
}

// Removes the files this run made in its folder, then the folder.
void remove_drive(const std::string& dir) {
    for (const char* name : {"ZUV.COM", "RESULT.TXT", "dosbox.conf"}) std::remove((dir + "/" + name).c_str());
    ::rmdir(dir.c_str());
}

} // namespace

std::string find_zuv_com() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::string dir(self);
        dir.erase(dir.rfind('/') + 1);
        if (is_file(dir + "ZUV.COM")) return dir + "ZUV.COM";
    }
    if (is_file("ZUV.COM")) return "ZUV.COM";
    return {};
}

std::string dosbox_config(const std::string& drive) {
    std::ostringstream c;
    c << "[sdl]\n"
         "fullscreen=false\n"
         "output=surface\n"
         "autolock=false\n"
         "[dosbox]\n"
         // vgaonly draws each scanline at its own time; the SVGA machines draw
         // a frame in parts and the bars turn into a block.
         "machine=vgaonly\n"
         "[cpu]\n"
         "core=normal\n"
         "cputype=386\n"
         // The default speed of real mode is too slow for the bar loop.
         "cycles=fixed 20000\n"
         "[mixer]\n"
         "nosound=true\n"
         "[speaker]\n"
         "pcspeaker=false\n"
         "[autoexec]\n"
         "mount c \"" << drive << "\"\n"
         "c:\n"
         "ZUV.COM\n"
         // The shell has no %errorlevel%: each true test appends its line.
         "if errorlevel 1 echo refused >>C:\\RESULT.TXT\n"
         "echo ended >>C:\\RESULT.TXT\n"
         "exit\n";
    return c.str();
}

int run_in_dosbox(const std::string& zuv_com) {
    const std::string dosbox = find_program("dosbox");
    if (dosbox.empty()) {
        std::fprintf(stderr, "zuv: --dosbox: dosbox not found (Debian's dosbox package installs it)\n");
        return 2;
    }
    if (zuv_com.empty()) {
        std::fprintf(stderr, "zuv: --dosbox: no ZUV.COM beside zuv or in the current folder (build it first)\n");
        return 2;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zuv-dosbox.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!::mkdtemp(name.data())) {
        std::fprintf(stderr, "zuv: --dosbox: cannot make a folder for drive C: %s\n", std::strerror(errno));
        return 2;
    }
    const std::string drive(name.data());
    const std::string conf = drive + "/dosbox.conf";
    {
        std::ofstream out(conf);
        out << dosbox_config(drive);
        if (!out.good() || !copy_file(zuv_com, drive + "/ZUV.COM")) {
            std::fprintf(stderr, "zuv: --dosbox: cannot prepare drive C: in %s\n", drive.c_str());
            remove_drive(drive);
            return 2;
        }
    }
    std::fprintf(stderr, "zuv: running %s in DOSBox (machine=vgaonly, cycles=fixed 20000); Esc ends it\n",
                 zuv_com.c_str());
    // An argument vector, never a shell.
    std::vector<std::string> args = {dosbox, "-conf", conf};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::fprintf(stderr, "zuv: --dosbox: cannot start dosbox: %s\n", std::strerror(errno));
        remove_drive(drive);
        return 2;
    }
    if (pid == 0) {
        ::setenv("SDL_AUDIODRIVER", "dummy", 0);
        ::execv(argv[0], argv.data());
        std::fprintf(stderr, "zuv: --dosbox: cannot start %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    std::string result;
    {
        std::ifstream in(drive + "/RESULT.TXT");
        std::ostringstream s;
        s << in.rdbuf();
        result = s.str();
    }
    remove_drive(drive);
    if (result.find("ended") == std::string::npos) {
        std::fprintf(stderr, "zuv: --dosbox: DOSBox ended before ZUV.COM did (%s)\n",
                     WIFEXITED(wstatus) ? ("exit status " + std::to_string(WEXITSTATUS(wstatus))).c_str()
                                        : "killed by a signal");
        return 2;
    }
    return result.find("refused") != std::string::npos ? 1 : 0;
}

} // namespace zuv_host
