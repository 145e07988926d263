#include "host/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zuv_host {

namespace {

std::string reason(int err) { return std::strerror(err); }

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a target finally leads, refused as cp refuses it: `final` is the file
// a symbolic link names, `mode` the permissions of an existing file (0 when
// there is none yet).
std::optional<std::string> resolve_target(const std::string& target, std::string& final, unsigned& mode) {
    mode = 0;
    final = target;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;  // a new file; its folder is checked when it is made
        return reason(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        char* real = ::realpath(target.c_str(), nullptr);
        if (!real) {
            if (errno == ENOENT) return std::string("is a dangling symbolic link (its target does not exist)");
            return "cannot follow the symbolic link (" + reason(errno) + ")";
        }
        final = real;
        std::free(real);
        if (::stat(final.c_str(), &st) != 0) return reason(errno);
    }
    if (S_ISDIR(st.st_mode)) return std::string("is a folder");
    if (!S_ISREG(st.st_mode)) return std::string("is not a regular file (a device, a pipe or a socket)");
    if (::access(final.c_str(), W_OK) != 0) return "may not be written (" + reason(errno) + ")";
    mode = unsigned(st.st_mode & 07777);
    return std::nullopt;
}

// A short name no file has yet, in `folder`.
std::string temp_name(const std::string& folder) {
    static std::mt19937 random{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".zuv-";
    for (int i = 0; i < 6; ++i) name += letters[random() % 36];
    return (folder == "/" ? std::string() : folder) + "/" + name;
}

bool proc_available() { return ::access("/proc/self/fd", X_OK) == 0; }

}  // namespace

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::open(const std::string& target) {
    discard();
    error_.clear();
    if (auto why = resolve_target(target, final_, existing_mode_)) {
        error_ = *why;
        return false;
    }
    const std::string folder = folder_of(final_);
    if (proc_available()) {
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            unnamed_ = true;
            return true;
        }
        // File systems without unnamed files say so in one of these ways.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            error_ = "cannot create a file there (" + reason(errno) + ")";
            return false;
        }
    }
    return open_named(folder);
}

bool AtomicFile::open_named(const std::string& folder) {
    for (int tries = 0; tries < 100; ++tries) {
        const std::string name = temp_name(folder);
        fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temp_ = name;
            unnamed_ = false;
            return true;
        }
        if (errno != EEXIST) break;
    }
    error_ = "cannot create a file there (" + reason(errno) + ")";
    return false;
}

std::string AtomicFile::path_for_child(int child_fd) const {
    return unnamed_ ? "/proc/self/fd/" + std::to_string(child_fd) : temp_;
}

bool AtomicFile::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = "cannot write (" + reason(n < 0 ? errno : ENOSPC) + ")";
            return false;
        }
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

bool AtomicFile::commit(bool keep_existing) {
    if (fd_ < 0) {
        error_ = "nothing to commit";
        return false;
    }
    // A replaced file keeps its permissions, as when cp writes into it.
    if (existing_mode_ != 0) ::fchmod(fd_, existing_mode_);
    std::string named = temp_;
    if (unnamed_) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, final_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            discard();
            return true;
        }
        if (errno != EEXIST || keep_existing) {
            error_ = errno == EEXIST ? final_ + " appeared meanwhile; it was kept"
                                     : "cannot name the file " + final_ + " (" + reason(errno) + ")";
            return false;
        }
        // Replacing: a short name first, then the rename over the old file.
        for (int tries = 0; tries < 100 && named.empty(); ++tries) {
            const std::string name = temp_name(folder_of(final_));
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                named = name;
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (named.empty()) {
            error_ = "cannot name the file " + final_ + " (" + reason(errno) + ")";
            return false;
        }
    }
    const int r = keep_existing ? ::link(named.c_str(), final_.c_str()) : ::rename(named.c_str(), final_.c_str());
    const int err = errno;
    if (r != 0 || keep_existing) ::unlink(named.c_str());
    if (r != 0) {
        error_ = err == EEXIST ? final_ + " appeared meanwhile; it was kept"
                               : "cannot rename " + named + " to " + final_ + " (" + reason(err) + ")";
        if (!unnamed_) temp_.clear();
        discard();
        return false;
    }
    temp_.clear();
    discard();
    return true;
}

void AtomicFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

std::optional<std::string> write_file_atomically(const std::string& path, const void* data, std::size_t size) {
    AtomicFile f;
    if (!f.open(path) || !f.write(data, size) || !f.commit()) return f.error();
    return std::nullopt;
}

std::optional<std::string> check_writable(const std::string& path) {
    AtomicFile f;
    if (!f.open(path)) return f.error();
    return std::nullopt;
}

std::string output_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    char* real = ::realpath(folder_of(path).c_str(), nullptr);
    if (!real) return "path " + absolute_path(path);
    std::string folder = real;
    std::free(real);
    return "path " + (folder == "/" ? std::string() : folder) + "/" + name_of(path);
}

std::optional<std::string> make_folder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return "cannot create the folder (" + ec.message() + ")";
    if (!std::filesystem::is_directory(folder, ec)) return std::string("is not a folder");
    return std::nullopt;
}

std::string write_numbered(const std::string& folder, const std::string& prefix, const std::string& ext,
                           const void* data, std::size_t size, std::string& error) {
    for (int n = 1; n < 100000; ++n) {
        char number[32];
        std::snprintf(number, sizeof number, "%04d", n);
        const std::string path = (folder.empty() ? std::string() : folder + "/") + prefix + number + ext;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) continue;
        AtomicFile f;
        if (!f.open(path) || !f.write(data, size)) {
            error = path + ": " + f.error();
            return {};
        }
        if (f.commit(true)) return path;
        if (::lstat(path.c_str(), &st) != 0) {
            error = path + ": " + f.error();
            return {};
        }
        // Taken meanwhile: the next number.
    }
    error = "no free file name in " + folder;
    return {};
}

std::string free_name(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return path;
    const std::size_t slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= base) dot = path.size();
    for (int n = 2;; ++n) {
        const std::string candidate = path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
        if (::lstat(candidate.c_str(), &st) != 0) return candidate;
    }
}

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    const auto p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

}  // namespace zuv_host
