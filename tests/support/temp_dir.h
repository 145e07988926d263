// A folder of a test's own under the system's temporary folder, removed with
// all it holds when the test is done.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tests {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The name of `name` inside the folder.
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    // What the folder holds, sorted.
    std::vector<std::string> names() const;

    std::filesystem::path path;
};

}  // namespace tests
