#include "host/child.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace host {

namespace {

// The child's environment: setup.env, and zuv's own but for the variables it
// names. Made before fork: nothing after it may allocate.
std::vector<char*> child_environment(const ChildSetup& setup) {
    std::vector<char*> envp;
    for (const auto& e : setup.env) envp.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        const std::size_t name = eq ? std::size_t(eq - *e) : std::strlen(*e);
        bool replaced = false;
        for (const auto& mine : setup.env) {
            if (mine.size() > name && mine.compare(0, name, *e, name) == 0 && mine[name] == '=') replaced = true;
        }
        if (!replaced) envp.push_back(*e);
    }
    envp.push_back(nullptr);
    return envp;
}

// In the child, just after fork (only async-signal-safe calls from here to
// exec): its process group, its signals and descriptors, its folder, then
// the program. A failure's errno goes to `exec_report`.
[[noreturn]] void become_child(const ChildSetup& setup, char* const* argv, char* const* envp, int null_fd,
                               int exec_report, pid_t parent) {
    ::setpgid(0, 0);
    // Ends with zuv, even when zuv is killed outright (and zuv may have
    // died before this line).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // zuv's handlers are not the child's.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(s, SIG_DFL);
    // Each descriptor moved out of the way first, so that none is
    // overwritten before it is placed.
    int from[3 + 8], to[3 + 8];
    int n = 0;
    for (int fd : {setup.in, setup.out, setup.err}) {
        from[n] = fd >= 0 ? fd : null_fd;
        to[n] = n;
        ++n;
    }
    for (const auto& [ours, theirs] : setup.pass) {
        if (n == 11) break;
        from[n] = ours;
        to[n++] = theirs;
    }
    int highest = 2;
    for (int i = 0; i < n; ++i) {
        from[i] = ::fcntl(from[i], F_DUPFD_CLOEXEC, 64);
        if (to[i] > highest) highest = to[i];
    }
    const int report = ::fcntl(exec_report, F_DUPFD_CLOEXEC, 64 + n);
    for (int i = 0; i < n; ++i) ::dup2(from[i], to[i]);
    // Every other descriptor closed but the report, which closes itself
    // when the program starts.
    ::close_range(unsigned(highest + 1), unsigned(report - 1), 0);
    ::close_range(unsigned(report + 1), ~0u, 0);
    if (!setup.dir.empty() && ::chdir(setup.dir.c_str()) != 0) {
        const int err = errno;
        (void)!::write(report, &err, sizeof err);
        ::_exit(127);
    }
    ::execve(argv[0], argv, envp);
    const int err = errno;
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
}

}  // namespace

pid_t start_child(const ChildSetup& setup, std::string& error) {
    int exec_report[2] = {-1, -1};
    if (::pipe2(exec_report, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    std::vector<char*> argv;
    for (const auto& s : setup.argv) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    const std::vector<char*> envp = child_environment(setup);
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::strerror(errno);
        for (int fd : {exec_report[0], exec_report[1], null_fd}) ::close(fd);
        return -1;
    }
    if (pid == 0) become_child(setup, argv.data(), envp.data(), null_fd, exec_report[1], parent);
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

}  // namespace host
