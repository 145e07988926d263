// Output files that appear whole or not at all: written under a temporary
// name beside the target and renamed over it when complete.
#pragma once

#include <optional>
#include <string>

namespace zuv_host {

class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();

    // Creates the temporary file beside `target`; false with error() set when
    // that cannot be done.
    bool open(const std::string& target);
    int fd() const { return fd_; }
    const std::string& temp_path() const { return temp_; }
    const std::string& target() const { return target_; }

    // Writes all of `size` bytes (false on a short write, a full disk...).
    bool write(const void* data, std::size_t size);
    // Closes the file (keeping its name) without renaming: for a file that
    // another program fills by name.
    bool close_only();
    // Flushes, closes and renames the file to its target.
    bool commit();
    // Closes and removes the temporary file.
    void discard();

    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    std::string temp_, target_, error_;
};

// Writes `size` bytes to `path` whole or not at all. On failure returns the
// reason.
std::optional<std::string> write_file_atomically(const std::string& path, const void* data, std::size_t size);

// Whether a file can be created at `path` (by creating a temporary one beside
// it and removing it again). Returns the reason when not.
std::optional<std::string> check_writable(const std::string& path);

// Creates `folder` (and its parents) when missing. Returns the reason on
// failure.
std::optional<std::string> make_folder(const std::string& folder);

// Creates and returns the first `folder/prefixNNNN.ext` that does not exist
// yet (never replacing one); empty on failure with `error` set.
std::string create_numbered(const std::string& folder, const std::string& prefix, const std::string& ext,
                            std::string& error);

// The absolute form of a path, for messages.
std::string absolute_path(const std::string& path);

} // namespace zuv_host
