#include "host/recorder.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/png.h"

namespace zuv_host {

namespace {

// For each output pixel along one axis: the source pixels under it and how
// much of each, in units of 1/16384 of the output pixel.
constexpr int weight_bits = 14;

struct Taps {
    std::vector<int> first, count;
    std::vector<std::uint32_t> weights;  // count[i] for output i, one after another
    std::vector<int> offset;
};

Taps taps(int from, int to) {
    Taps t;
    for (int i = 0; i < to; ++i) {
        // Output pixel i covers [i * from, (i + 1) * from) in units of 1/to of
        // a source pixel; source pixel j covers [j * to, (j + 1) * to).
        const std::int64_t lo = std::int64_t(i) * from, hi = std::int64_t(i + 1) * from;
        const int first = int(lo / to);
        t.first.push_back(first);
        t.offset.push_back(int(t.weights.size()));
        std::uint32_t sum = 0, largest = 0;
        std::size_t largest_at = t.weights.size();
        for (std::int64_t j = first; j * to < hi; ++j) {
            const std::int64_t a = std::max(lo, j * to), b = std::min(hi, (j + 1) * to);
            const auto w = std::uint32_t(((b - a) << weight_bits) / from);
            if (w > largest) {
                largest = w;
                largest_at = t.weights.size();
            }
            t.weights.push_back(w);
            sum += w;
        }
        // The weights of each output pixel add up to exactly one.
        t.weights[largest_at] += (1u << weight_bits) - sum;
        t.count.push_back(int(t.weights.size()) - t.offset.back());
    }
    return t;
}

std::string errno_text(int err) { return std::strerror(err); }

} // namespace

void scale_rgb(const std::uint8_t* src, Size from, std::uint8_t* dst, Size to) {
    const Taps xs = taps(from.w, to.w), ys = taps(from.h, to.h);
    // Vertical pass first, over whole rows (which the compiler vectorises),
    // into 8.8 fixed point.
    const std::size_t in_stride = std::size_t(from.w) * 3;
    std::vector<std::uint32_t> acc(in_stride);
    std::vector<std::uint16_t> column(in_stride + 3);  // one spare pixel for the two-tap path
    // Enlarging, each output pixel lies over one or two source pixels: that
    // case runs without inner loops.
    bool two_taps = true;
    std::vector<std::size_t> pair_at(std::size_t(to.w));
    std::vector<std::uint32_t> pair_w0(std::size_t(to.w)), pair_w1(std::size_t(to.w));
    for (int x = 0; x < to.w; ++x) {
        const int n = xs.count[std::size_t(x)];
        if (n > 2) two_taps = false;
        const std::uint32_t* wx = xs.weights.data() + xs.offset[std::size_t(x)];
        pair_at[std::size_t(x)] = std::size_t(xs.first[std::size_t(x)]) * 3;
        pair_w0[std::size_t(x)] = wx[0];
        pair_w1[std::size_t(x)] = n > 1 ? wx[1] : 0;
    }
    for (int y = 0; y < to.h; ++y) {
        const int n = ys.count[std::size_t(y)];
        const std::uint32_t* w = ys.weights.data() + ys.offset[std::size_t(y)];
        const std::uint8_t* rows = src + std::size_t(ys.first[std::size_t(y)]) * in_stride;
        constexpr int vshift = weight_bits - 8;
        constexpr std::uint32_t vhalf = 1u << (vshift - 1);
        std::uint16_t* __restrict out = column.data();
        if (n <= 2) {
            const std::uint8_t* __restrict r0 = rows;
            const std::uint8_t* __restrict r1 = n > 1 ? rows + in_stride : rows;
            const std::uint32_t w0 = w[0], w1 = n > 1 ? w[1] : 0;
            for (std::size_t i = 0; i < in_stride; ++i) {
                out[i] = std::uint16_t((vhalf + w0 * r0[i] + w1 * r1[i]) >> vshift);
            }
        } else {
            std::uint32_t* __restrict sum = acc.data();
            for (std::size_t i = 0; i < in_stride; ++i) sum[i] = vhalf;
            for (int k = 0; k < n; ++k) {
                const std::uint8_t* __restrict row = rows + std::size_t(k) * in_stride;
                const std::uint32_t wk = w[k];
                for (std::size_t i = 0; i < in_stride; ++i) sum[i] += wk * row[i];
            }
            for (std::size_t i = 0; i < in_stride; ++i) out[i] = std::uint16_t(sum[i] >> vshift);
        }
        // Horizontal pass of this output row.
        std::uint8_t* __restrict d = dst + std::size_t(y) * to.w * 3;
        constexpr int hshift = weight_bits + 8;
        constexpr std::uint32_t half = 1u << (hshift - 1);
        if (two_taps) {
            const std::uint16_t* __restrict c = column.data();
            const std::size_t* __restrict at = pair_at.data();
            const std::uint32_t* __restrict w0s = pair_w0.data();
            const std::uint32_t* __restrict w1s = pair_w1.data();
            const int width = to.w;
            for (int x = 0; x < width; ++x) {
                const std::uint16_t* p = c + at[x];
                const std::uint32_t w0 = w0s[x], w1 = w1s[x];
                const std::uint32_t r = (half + w0 * p[0] + w1 * p[3]) >> hshift;
                const std::uint32_t g = (half + w0 * p[1] + w1 * p[4]) >> hshift;
                const std::uint32_t b = (half + w0 * p[2] + w1 * p[5]) >> hshift;
                d[3 * x] = std::uint8_t(r);
                d[3 * x + 1] = std::uint8_t(g);
                d[3 * x + 2] = std::uint8_t(b);
            }
            continue;
        }
        for (int x = 0; x < to.w; ++x) {
            const std::uint16_t* p = column.data() + std::size_t(xs.first[std::size_t(x)]) * 3;
            const std::uint32_t* wx = xs.weights.data() + xs.offset[std::size_t(x)];
            std::uint32_t r = half, g = half, b = half;
            for (int k = 0; k < xs.count[std::size_t(x)]; ++k, p += 3) {
                r += wx[k] * p[0];
                g += wx[k] * p[1];
                b += wx[k] * p[2];
            }
            d[3 * x] = std::uint8_t(r >> hshift);
            d[3 * x + 1] = std::uint8_t(g >> hshift);
            d[3 * x + 2] = std::uint8_t(b >> hshift);
        }
    }
}

std::vector<std::uint8_t> video_picture(const sim::Frame& frame) {
    const std::vector<std::uint8_t> rgb = sim::to_rgb(frame);
    std::vector<std::uint8_t> out(std::size_t(video_size.w) * video_size.h * 3);
    scale_rgb(rgb.data(), {frame.width, int(sim::visible_lines)}, out.data(), video_size);
    return out;
}

std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

std::vector<std::string> ffmpeg_arguments(const std::string& ffmpeg, const std::string& format,
                                          const std::string& output) {
    std::vector<std::string> a = {ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error",
                                  "-f", "rawvideo", "-pixel_format", "rgb24",
                                  "-video_size", std::to_string(video_size.w) + "x" + std::to_string(video_size.h),
                                  "-framerate", frame_rate_fraction, "-i", "pipe:0"};
    if (format == "webm") {
        a.insert(a.end(), {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1",
                           "-crf", "30", "-b:v", "0", "-pix_fmt", "yuv420p", "-f", "webm"});
    } else if (format == "mkv") {
        // Lossless: every pixel as the adapter showed it (after scaling).
        a.insert(a.end(), {"-c:v", "libx264rgb", "-preset", "veryfast", "-qp", "0", "-f", "matroska"});
    } else {
        a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p",
                           "-movflags", "+faststart", "-f", "mp4"});
    }
    a.insert(a.end(), {"-y", output});
    return a;
}

// ---- VideoRecorder ------------------------------------------------------------

VideoRecorder::~VideoRecorder() {
    if (!done_) abandon();
}

bool VideoRecorder::fail(const std::string& message) {
    error_ = message;
    abandon();
    return false;
}

bool VideoRecorder::start(const std::string& path, const std::string& format) {
    path_ = path;
    const std::string ffmpeg = find_program("ffmpeg");
    if (ffmpeg.empty()) {
        error_ = "--record " + path + ": ffmpeg not found (install it, or record PNG frames with --record DIR/)";
        done_ = true;
        return false;
    }
    // The temporary file is ours before ffmpeg starts, so the name is known
    // to be writable and taken.
    if (!file_.open(path) || !file_.close_only()) {
        error_ = "--record " + path + ": " + file_.error();
        done_ = true;
        return false;
    }

    FILE* log = std::tmpfile();
    int frames[2] = {-1, -1}, exec_report[2] = {-1, -1};
    if (!log || ::pipe2(frames, O_CLOEXEC) != 0 || ::pipe2(exec_report, O_CLOEXEC) != 0) {
        const int err = errno;
        if (log) std::fclose(log);
        for (int fd : {frames[0], frames[1], exec_report[0], exec_report[1]}) {
            if (fd >= 0) ::close(fd);
        }
        return fail("--record " + path + ": cannot start ffmpeg (" + errno_text(err) + ")");
    }
    log_ = ::dup(::fileno(log));
    std::fclose(log);
    ::fcntl(log_, F_SETFD, FD_CLOEXEC);

    // Writing to a pipe whose reader died must fail, not end this process.
    std::signal(SIGPIPE, SIG_IGN);

    const std::vector<std::string> args = ffmpeg_arguments(ffmpeg, format, file_.temp_path());
    std::vector<char*> argv;
    for (const auto& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        for (int fd : {frames[0], frames[1], exec_report[0], exec_report[1], null_fd}) ::close(fd);
        return fail("--record " + path + ": cannot start ffmpeg (" + errno_text(err) + ")");
    }
    if (pid == 0) {
        // The child: frames on standard input, nothing on standard output,
        // messages into the log; every other descriptor closed. In a process
        // group of its own, so Ctrl+C at the terminal reaches zuv alone, which
        // then ends it.
        ::setpgid(0, 0);
        ::dup2(frames[0], 0);
        ::dup2(null_fd, 1);
        ::dup2(log_, 2);
        const int report = exec_report[1];  // closes itself when ffmpeg starts
        if (report > 3) ::close_range(3, unsigned(report - 1), 0);
        ::close_range(unsigned(report + 1), ~0u, 0);
        std::signal(SIGPIPE, SIG_DFL);
        ::execvp(argv[0], argv.data());
        const int err = errno;
        (void)!::write(report, &err, sizeof err);
        ::_exit(127);
    }
    child_ = pid;
    ::close(frames[0]);
    ::close(exec_report[1]);
    ::close(null_fd);
    pipe_ = frames[1];

    int exec_errno = 0;
    ssize_t n;
    do {
        n = ::read(exec_report[0], &exec_errno, sizeof exec_errno);
    } while (n < 0 && errno == EINTR);
    ::close(exec_report[0]);
    if (n > 0) return fail("--record " + path + ": cannot run " + ffmpeg + " (" + errno_text(exec_errno) + ")");
    return true;
}

std::string VideoRecorder::ffmpeg_log() const {
    if (log_ < 0) return {};
    std::string text;
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = ::pread(log_, buf, sizeof buf, at)) > 0) {
        text.append(buf, std::size_t(n));
        at += n;
    }
    // The last line that says something.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const std::size_t nl = text.find_last_of("\r\n");
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

int VideoRecorder::wait_child() {
    if (child_ < 0) return -1;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(child_, &status, 0);
    } while (r < 0 && errno == EINTR);
    child_ = -1;
    return status;
}

bool VideoRecorder::add(const sim::Frame& frame, std::uint64_t) {
    if (pipe_ < 0) return false;
    const std::vector<std::uint8_t> picture = video_picture(frame);
    const std::uint8_t* p = picture.data();
    std::size_t left = picture.size();
    while (left > 0) {
        const ssize_t n = ::write(pipe_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(pipe_);
            pipe_ = -1;
            const int status = wait_child();
            std::string why = ffmpeg_log();
            if (why.empty()) {
                why = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                        : "ended by signal " + std::to_string(WTERMSIG(status));
            }
            return fail("--record " + path_ + ": ffmpeg stopped taking frames: " + why);
        }
        p += n;
        left -= std::size_t(n);
    }
    ++frames_;
    return true;
}

bool VideoRecorder::finish() {
    if (done_) return error_.empty();
    if (pipe_ >= 0) ::close(pipe_);
    pipe_ = -1;
    const int status = wait_child();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string why = ffmpeg_log();
        if (why.empty()) {
            why = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                    : "ended by signal " + std::to_string(WTERMSIG(status));
        }
        return fail("--record " + path_ + ": ffmpeg failed: " + why);
    }
    struct stat st {};
    if (::stat(file_.temp_path().c_str(), &st) != 0 || st.st_size == 0) {
        return fail("--record " + path_ + ": ffmpeg wrote nothing");
    }
    if (!file_.commit()) return fail("--record " + path_ + ": " + file_.error());
    if (log_ >= 0) ::close(log_);
    log_ = -1;
    done_ = true;
    return true;
}

void VideoRecorder::abandon() {
    if (pipe_ >= 0) ::close(pipe_);
    pipe_ = -1;
    if (child_ > 0) {
        ::kill(child_, SIGTERM);
        wait_child();
    }
    file_.discard();
    if (log_ >= 0) ::close(log_);
    log_ = -1;
    done_ = true;
}

// ---- PngFolderRecorder ------------------------------------------------------------

bool PngFolderRecorder::start(const std::string& folder) {
    folder_ = folder;
    if (auto why = make_folder(folder)) {
        error_ = "--record " + folder + "/: " + *why;
        return false;
    }
    if (DIR* dir = ::opendir(folder.c_str())) {
        bool has_frames = false;
        while (const dirent* e = ::readdir(dir)) {
            if (std::strncmp(e->d_name, "frame-", 6) == 0) has_frames = true;
        }
        ::closedir(dir);
        if (has_frames) {
            error_ = "--record " + folder + "/: the folder already holds frames; name an empty or new folder";
            return false;
        }
    }
    if (auto why = check_writable(folder + "/frame-000000.png")) {
        error_ = "--record " + folder + "/: " + *why;
        return false;
    }
    return true;
}

bool PngFolderRecorder::add(const sim::Frame& frame, std::uint64_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%06llu.png", static_cast<unsigned long long>(index));
    if (auto why = write_frame_png(frame, folder_ + name)) {
        error_ = "--record " + folder_ + name + ": " + *why;
        return false;
    }
    ++frames_;
    return true;
}

std::unique_ptr<Recorder> start_recorder(const Recording& recording, std::string& error) {
    if (recording.kind == Recording::Kind::png_folder) {
        auto r = std::make_unique<PngFolderRecorder>();
        if (!r->start(recording.path)) {
            error = r->error();
            return nullptr;
        }
        return r;
    }
    auto r = std::make_unique<VideoRecorder>();
    if (!r->start(recording.path, recording.format)) {
        error = r->error();
        return nullptr;
    }
    return r;
}

} // namespace zuv_host
