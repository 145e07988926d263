// Output files: which names are one file, how a committed file takes its
// name when one is there already, and writing through a symbolic link.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/files.h"
#include "support/temp_dir.h"

using namespace host;
namespace fs = std::filesystem;

namespace {

std::string read_all(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void write(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Writes `text` as an AtomicFile committed with `naming`; the name it took,
// empty when the commit failed.
std::string commit(const std::string& p, const std::string& text, AtomicFile::Naming naming) {
    AtomicFile f;
    if (!f.open(p) || !f.write(text.data(), text.size()) || !f.commit(naming)) return {};
    return f.name();
}

}  // namespace

TEST(HostFiles, NamesOfOneFileHaveOneIdentity) {
    tests::TempDir dir;
    fs::create_directory(dir.path / "sub");
    write(dir / "a.png", "old");
    fs::create_hard_link(dir.path / "a.png", dir.path / "hard.png");
    fs::create_symlink("a.png", dir.path / "link.png");
    fs::create_directory_symlink("sub", dir.path / "sublink");
    const std::string a = output_identity(dir / "a.png");
    for (const std::string& same : {dir / "./a.png", dir / "sub/../a.png", dir / "hard.png", dir / "link.png"}) {
        EXPECT_EQ(output_identity(same), a) << same;
    }
    // Files not made yet: by their folder and name.
    EXPECT_EQ(output_identity(dir / "sub/new.png"), output_identity(dir / "sublink/new.png"));
    EXPECT_EQ(output_identity(dir / "new.png"), output_identity(dir / "sub/../new.png"));
    EXPECT_EQ(folder_identity(dir / "sublink/new.png"), output_identity(dir / "sub"));
    for (const std::string& other : {dir / "sub/new.png", dir / "new.png", dir / "sub/a.png", dir / "sub"}) {
        EXPECT_NE(output_identity(other), a) << other;
    }
    EXPECT_NE(output_identity(dir / "new.png"), output_identity(dir / "sub/new.png"));
}

TEST(HostFiles, ACommitTakesItsNameAsAsked) {
    using Naming = AtomicFile::Naming;
    struct Case {
        Naming naming;
        std::string name;  // "": the commit fails
        std::string kept;  // what the file that was there holds afterwards
    };
    for (const Case& c : {Case{Naming::replace, "clip.mp4", "new"}, Case{Naming::keep_existing, "", "mine"},
                          Case{Naming::next_free, "clip-3.mp4", "mine"}}) {
        SCOPED_TRACE(c.name);
        tests::TempDir dir;
        write(dir / "clip.mp4", "mine");
        write(dir / "clip-2.mp4", "mine too");
        const std::string got = commit(dir / "clip.mp4", "new", c.naming);
        EXPECT_EQ(got, c.name.empty() ? "" : dir / c.name);
        if (!got.empty()) {
            EXPECT_EQ(read_all(got), "new");
        }
        EXPECT_EQ(read_all(dir / "clip.mp4"), c.kept);
        EXPECT_EQ(read_all(dir / "clip-2.mp4"), "mine too");
        // Nothing else: no temporary name is left.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()),
                  got == dir / "clip-3.mp4" ? 3 : 2);
    }
}

TEST(HostFiles, ALinkIsWrittenThroughIntoTheFileItNames) {
    tests::TempDir dir;
    fs::create_directory(dir.path / "real");
    write(dir / "real/shot.png", "a longer old content");
    ::chmod((dir / "real/shot.png").c_str(), 0640);
    fs::create_hard_link(dir.path / "real/shot.png", dir.path / "real/same.png");
    fs::create_symlink("real/shot.png", dir.path / "link.png");
    struct stat before {
    }, after{};
    ::stat((dir / "real/shot.png").c_str(), &before);
    EXPECT_EQ(commit(dir / "link.png", "new", AtomicFile::Naming::replace), dir / "link.png");
    ::stat((dir / "real/shot.png").c_str(), &after);
    EXPECT_TRUE(fs::is_symlink(dir.path / "link.png"));
    EXPECT_EQ(read_all(dir / "real/same.png"), "new");  // the same file, cut to its new length
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
}

TEST(HostFiles, AFreshFolderIsNeverOneThatWasThere) {
    tests::TempDir dir;
    fs::create_directory(dir.path / "frames");
    write(dir / "frames-2", "a file");
    std::string error;
    EXPECT_EQ(make_fresh_folder(dir / "frames", error), dir / "frames-3");
    EXPECT_EQ(make_fresh_folder(dir / "frames", error), dir / "frames-4");
    EXPECT_EQ(make_fresh_folder(dir / "new", error), dir / "new");
    EXPECT_EQ(read_all(dir / "frames-2"), "a file");
    EXPECT_TRUE(make_fresh_folder(dir / "frames-2/x", error).empty());
    EXPECT_FALSE(error.empty());
}
