#include "support/temp_dir.h"

#include <algorithm>
#include <stdexcept>

#include <stdlib.h>

namespace tests {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuv-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder like " + pattern);
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tests
