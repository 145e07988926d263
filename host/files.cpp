#include "host/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zuv_host {

namespace {

std::string reason(int err) { return std::strerror(err); }

} // namespace

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::open(const std::string& target) {
    discard();
    target_ = target;
    std::string pattern = target + ".part-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    fd_ = ::mkstemp(buf.data());
    if (fd_ < 0) {
        error_ = "cannot create a file there (" + reason(errno) + ")";
        return false;
    }
    temp_ = buf.data();
    // mkstemp makes the file private; give it the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return true;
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

bool AtomicFile::close_only() {
    if (fd_ >= 0) {
        const int r = ::close(fd_);
        fd_ = -1;
        if (r != 0) {
            error_ = "cannot write (" + reason(errno) + ")";
            return false;
        }
    }
    return true;
}

bool AtomicFile::commit() {
    if (temp_.empty()) {
        error_ = "nothing to commit";
        return false;
    }
    if (!close_only()) return false;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        error_ = "cannot rename " + temp_ + " to " + target_ + " (" + reason(errno) + ")";
        return false;
    }
    temp_.clear();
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
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::string("is a folder");
    AtomicFile f;
    if (!f.open(path)) return f.error();
    return std::nullopt;
}

std::optional<std::string> make_folder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return "cannot create the folder (" + ec.message() + ")";
    if (!std::filesystem::is_directory(folder, ec)) return std::string("is not a folder");
    return std::nullopt;
}

std::string create_numbered(const std::string& folder, const std::string& prefix, const std::string& ext,
                            std::string& error) {
    for (int n = 1; n < 100000; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "%04d", n);
        const std::string path = (folder.empty() ? std::string() : folder + "/") + prefix + name + ext;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            error = "cannot create " + path + " (" + reason(errno) + ")";
            return {};
        }
    }
    error = "no free file name in " + folder;
    return {};
}

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    const auto p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

} // namespace zuv_host
