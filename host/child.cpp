#include "host/child.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zuv_host {

pid_t start_child(const ChildSpec& spec, std::string& error) {
    int exec_report[2] = {-1, -1};
    if (::pipe2(exec_report, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    std::vector<char*> argv;
    for (const auto& s : spec.argv) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::strerror(errno);
        for (int fd : {exec_report[0], exec_report[1], null_fd}) ::close(fd);
        return -1;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setpgid(0, 0);
        ::dup2(spec.in >= 0 ? spec.in : null_fd, 0);
        ::dup2(spec.out >= 0 ? spec.out : null_fd, 1);
        ::dup2(spec.err >= 0 ? spec.err : null_fd, 2);
        // Every other descriptor closed but the report, which closes itself
        // when the program starts.
        const int report = exec_report[1];
        if (report > 3) ::close_range(3, unsigned(report - 1), 0);
        ::close_range(unsigned(report + 1), ~0u, 0);
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(argv[0], argv.data());
        const int err = errno;
        (void)!::write(report, &err, sizeof err);
        ::_exit(127);
    }
    ::close(exec_report[1]);
    ::close(null_fd);
    int exec_errno = 0;
    ssize_t n;
    do {
        n = ::read(exec_report[0], &exec_errno, sizeof exec_errno);
    } while (n < 0 && errno == EINTR);
    ::close(exec_report[0]);
    if (n > 0) {
        wait_for_child(pid);
        error = std::strerror(exec_errno);
        return -1;
    }
    return pid;
}

int wait_for_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

std::string describe_wait_status(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

} // namespace zuv_host
