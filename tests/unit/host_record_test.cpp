// Recordings: a video made through ffmpeg and decoded again, PNG folders, and
// what happens when ffmpeg is missing or fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "host/recorder.h"

using namespace zuv_host;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string name = (fs::temp_directory_path() / "zuv-record-test-XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~TempDir() { fs::remove_all(path); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Mode 13h frames: colour 1 on the left half, 2 on the right, with a band of
// colour 3 over scanlines 100..199 that moves one pixel a frame; text mode
// frames: colour 4 everywhere but a white block.
sim::Frame test_frame(int n) {
    sim::Frame f;
    const bool graphics = n < 12;
    f.width = graphics ? 320 : 720;
    f.mode = graphics ? 0x13 : 0x03;
    f.number = std::uint64_t(n);
    f.pixels.assign(std::size_t(f.width) * 400, 0);
    sim::Palette p{};
    const std::uint8_t colours[5][3] = {{0, 0, 0}, {63, 0, 0}, {0, 0, 63}, {10, 50, 20}, {42, 21, 0}};
    for (int i = 0; i < 5; ++i) {
        for (int c = 0; c < 3; ++c) p[std::size_t(3 * i + c)] = colours[i][c];
    }
    p[3 * 15] = p[3 * 15 + 1] = p[3 * 15 + 2] = 63;
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < f.width; ++x) {
            std::uint8_t c;
            if (graphics) {
                c = x < 160 ? 1 : 2;
                if (y >= 100 && y < 200 && x >= 40 + n && x < 100 + n) c = 3;
            } else {
                c = (y >= 160 && y < 240 && x >= 300 && x < 420) ? 15 : 4;
            }
            f.pixels[std::size_t(y) * f.width + x] = c;
        }
    }
    f.row_palette.assign(400, 0);
    f.palettes = {p};
    return f;
}

constexpr int test_frames = 20;

bool have_ffmpeg() { return !find_program("ffmpeg").empty() && !find_program("ffprobe").empty(); }

// The video's frames as RGB at the recording size, through ffmpeg itself.
std::vector<std::vector<std::uint8_t>> decode_video(const fs::path& file) {
    const std::string cmd = "ffmpeg -v error -i '" + file.string() + "' -f rawvideo -pix_fmt rgb24 -";
    std::vector<std::vector<std::uint8_t>> frames;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return frames;
    const std::size_t size = std::size_t(video_size.w) * video_size.h * 3;
    for (;;) {
        std::vector<std::uint8_t> f(size);
        if (std::fread(f.data(), 1, size, p) != size) break;
        frames.push_back(std::move(f));
    }
    ::pclose(p);
    return frames;
}

std::string probe(const fs::path& file, const std::string& entries) {
    const std::string cmd = "ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=" + entries +
                            " -of csv=p=0 '" + file.string() + "'";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
    return out;
}

const std::uint8_t* pixel(const std::vector<std::uint8_t>& rgb, int x, int y) {
    return rgb.data() + (std::size_t(y) * video_size.w + x) * 3;
}

void record(const fs::path& file, const std::string& format) {
    VideoRecorder rec;
    ASSERT_TRUE(rec.start(file.string(), format)) << rec.error();
    for (int n = 0; n < test_frames; ++n) ASSERT_TRUE(rec.add(test_frame(n), std::uint64_t(n))) << rec.error();
    ASSERT_TRUE(rec.finish()) << rec.error();
    EXPECT_EQ(rec.frames(), std::uint64_t(test_frames));
}

// A stand-in for ffmpeg: a shell script found first in PATH.
void fake_ffmpeg(const fs::path& dir, const std::string& body) {
    const fs::path p = dir / "ffmpeg";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    const std::string path = dir.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);
}

} // namespace

TEST(HostRecord, VideoPictureKeepsFlatAreasAndProportions) {
    const std::vector<std::uint8_t> g = video_picture(test_frame(0));
    ASSERT_EQ(g.size(), std::size_t(video_size.w) * video_size.h * 3);
    // 320 columns become 960: the colour edge at column 160 lands at 480.
    EXPECT_EQ(std::vector<int>(pixel(g, 479, 10), pixel(g, 479, 10) + 3), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(std::vector<int>(pixel(g, 480, 10), pixel(g, 480, 10) + 3), (std::vector<int>{0, 0, 255}));
    // Scanlines 100..199 of 400 become rows 180..359 of 720.
    EXPECT_EQ(pixel(g, 200, 179)[1], 0);
    EXPECT_EQ(pixel(g, 200, 180)[1], 202);
    EXPECT_EQ(pixel(g, 200, 359)[1], 202);
    EXPECT_EQ(pixel(g, 200, 360)[1], 0);
    // The text mode block: dots 300..419 of 720 are columns 400..559 of 960.
    const std::vector<std::uint8_t> t = video_picture(test_frame(15));
    EXPECT_EQ(pixel(t, 400, 300)[2], 255);
    EXPECT_EQ(pixel(t, 559, 300)[2], 255);
    EXPECT_EQ(pixel(t, 399, 300)[2], 0);
    EXPECT_EQ(pixel(t, 560, 300)[2], 0);
    EXPECT_EQ(std::vector<int>(pixel(t, 10, 10), pixel(t, 10, 10) + 3), (std::vector<int>{170, 85, 0}));
}

TEST(HostRecord, LosslessVideoDecodesToTheFramesRecorded) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    TempDir dir;
    const fs::path file = dir.path / "clip.mkv";
    record(file, "mkv");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"clip.mkv"});
    EXPECT_EQ(probe(file, "width,height,nb_read_frames"), "960,720,20");
    // 70.086 frames a second (Matroska keeps times in milliseconds).
    unsigned num = 0, den = 1;
    ASSERT_EQ(std::sscanf(probe(file, "r_frame_rate").c_str(), "%u/%u", &num, &den), 2);
    EXPECT_NEAR(double(num) / den, 70.0863, 0.0005);
    const auto frames = decode_video(file);
    ASSERT_EQ(frames.size(), std::size_t(test_frames));
    for (int n : {0, 7, 11, 12, 19}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(frames[std::size_t(n)] == video_picture(test_frame(n)));
    }
}

TEST(HostRecord, Mp4AndWebmDecodeToNearlyTheFramesRecorded) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    for (const std::string format : {"mp4", "webm"}) {
        SCOPED_TRACE(format);
        TempDir dir;
        const fs::path file = dir.path / ("clip." + format);
        record(file, format);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"clip." + format});
        EXPECT_EQ(probe(file, "width,height,nb_read_frames"), "960,720,20");
        if (format == "mp4") EXPECT_EQ(probe(file, "r_frame_rate"), "125875/1796");
        const auto frames = decode_video(file);
        ASSERT_EQ(frames.size(), std::size_t(test_frames));
        for (int n : {5, 16}) {
            const std::vector<std::uint8_t> want = video_picture(test_frame(n));
            // A lossy codec: close on average, and the middle of flat areas
            // close everywhere.
            std::uint64_t diff = 0;
            for (std::size_t i = 0; i < want.size(); ++i) diff += std::uint64_t(std::abs(int(want[i]) - int(frames[std::size_t(n)][i])));
            EXPECT_LT(double(diff) / double(want.size()), 3.0) << "frame " << n;
            for (const auto& [x, y] : {std::pair{100, 50}, std::pair{800, 600}, std::pair{480, 300}}) {
                for (int c = 0; c < 3; ++c) {
                    EXPECT_NEAR(pixel(frames[std::size_t(n)], x, y)[c], pixel(want, x, y)[c], 12)
                        << "frame " << n << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(HostRecord, PngFolderHoldsEveryFrameAtItsOwnSize) {
    TempDir dir;
    const fs::path folder = dir.path / "frames";
    PngFolderRecorder rec;
    ASSERT_TRUE(rec.start(folder.string())) << rec.error();
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(rec.add(test_frame(n * 7), std::uint64_t(n))) << rec.error();
    EXPECT_TRUE(rec.finish());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"frame-000000.png", "frame-000001.png", "frame-000002.png"}));
    // A folder that already holds frames is not mixed with a second run.
    PngFolderRecorder again;
    EXPECT_FALSE(again.start(folder.string()));
    EXPECT_NE(again.error().find("already holds frames"), std::string::npos) << again.error();
}

TEST(HostRecord, MissingFfmpegIsAClearErrorBeforeAnything) {
    TempDir dir;
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", dir.path.c_str(), 1);
    VideoRecorder rec;
    EXPECT_FALSE(rec.start((dir.path / "clip.mp4").string(), "mp4"));
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_NE(rec.error().find("ffmpeg not found"), std::string::npos) << rec.error();
    EXPECT_TRUE(dir.names().empty());
}

TEST(HostRecord, FailingFfmpegLeavesNoFile) {
    struct Case {
        const char* name;
        std::string script;
        const char* said;  // part of the error
    };
    const std::vector<Case> cases = {
        // Dies at once, with a message.
        {"dies", "echo 'Unknown encoder' >&2; exit 1", "Unknown encoder"},
        // Takes a few frames, then fails like a full disk.
        {"full disk", "head -c 5000000 >/dev/null; echo 'No space left on device' >&2; exit 1", "No space left"},
        // Takes every frame and fails at the end.
        {"fails at the end", "cat >/dev/null; echo 'Error writing trailer' >&2; exit 1", "Error writing trailer"},
        // Says it succeeded but wrote nothing.
        {"writes nothing", "cat >/dev/null; exit 0", "wrote nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir bin, out;
        const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
        fake_ffmpeg(bin.path, c.script);
        VideoRecorder rec;
        const fs::path file = out.path / "clip.mp4";
        bool ok = rec.start(file.string(), "mp4");
        for (int n = 0; ok && n < test_frames; ++n) ok = rec.add(test_frame(n), std::uint64_t(n));
        if (ok) ok = rec.finish();
        ::setenv("PATH", saved.c_str(), 1);
        EXPECT_FALSE(ok);
        EXPECT_NE(rec.error().find(c.said), std::string::npos) << rec.error();
        EXPECT_NE(rec.error().find("clip.mp4"), std::string::npos) << rec.error();
        EXPECT_TRUE(out.names().empty()) << out.names().front();
    }
}

TEST(HostRecord, UnwritablePathIsRefusedBeforeFfmpegStarts) {
    TempDir dir;
    std::ofstream(dir.path / "file") << "x";
    for (const fs::path bad : {dir.path / "missing" / "clip.mp4", dir.path / "file" / "clip.mp4"}) {
        std::string error;
        Recording r;
        r.kind = Recording::Kind::video;
        r.format = "mp4";
        r.path = bad.string();
        EXPECT_EQ(start_recorder(r, error), nullptr);
        EXPECT_NE(error.find("--record"), std::string::npos) << error;
    }
    // A folder of frames cannot be made below a file.
    Recording r;
    r.kind = Recording::Kind::png_folder;
    r.path = (dir.path / "file" / "frames").string();
    std::string error;
    EXPECT_EQ(start_recorder(r, error), nullptr);
    EXPECT_NE(error.find("--record"), std::string::npos) << error;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"file"});
}
