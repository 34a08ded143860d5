#pragma once

// Starting the programs that the benchmarks measure, and waiting for them. Every wait has a
// bound: a program that overruns it is killed and the benchmark stops with a message instead of
// hanging (a Qt program that connects while its X server resets can wait for ever).

#include "bench/support/benchutil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char **environ;

namespace bench {

// Where a started program's standard input and output go; unset: this process's own.
struct Stdio
{
    const char *inFile = nullptr;   // e.g. "/dev/null"
    const char *outFile = nullptr;  // e.g. "/dev/null"
    int outFd = -1;                 // the write end of a pipe (in place of outFile)
};

// Starts argv[0] (looked up in PATH when it has no "/") with this process's environment.
inline pid_t spawn(const std::vector<std::string> &argv, const Stdio &io = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (io.inFile)
        posix_spawn_file_actions_addopen(&actions, 0, io.inFile, O_RDONLY, 0);
    if (io.outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, io.outFd, 1);
    else if (io.outFile)
        posix_spawn_file_actions_addopen(&actions, 1, io.outFile, O_WRONLY, 0);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        fatal(("cannot start " + argv[0]).c_str());
    return pid;
}

// Kills a started program and collects it.
inline void stop(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Waits up to timeoutMs for a started program to end and collects it, with its resource usage
// in *usage. Returns its wait status, or -1 when the time ran out (it is killed then).
inline int waitWithin(pid_t pid, int timeoutMs, rusage *usage = nullptr)
{
    // A descriptor for the process: poll() tells its end at once, with no polling interval in
    // the measured time.
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        fatal("pidfd_open failed");
    const double end = nowUs() + timeoutMs * 1000.0;
    int ready = 0;
    for (;;) {
        const double left = end - nowUs();
        pollfd p{fd, POLLIN, 0};
        ready = left > 0 ? poll(&p, 1, int(left / 1000) + 1) : 0;
        if (ready >= 0 || errno != EINTR)
            break;
    }
    close(fd);
    if (ready <= 0) {
        stop(pid);
        return -1;
    }
    int status = 0;
    rusage ignored{};
    if (wait4(pid, &status, 0, usage ? usage : &ignored) != pid)
        return -1;
    return status;
}

// The exit code of a started program that must end within timeoutMs; stops the benchmark when
// it overran or ended by a signal.
inline int exitCodeWithin(pid_t pid, int timeoutMs, const std::string &name,
                          rusage *usage = nullptr)
{
    const int status = waitWithin(pid, timeoutMs, usage);
    if (status == -1)
        fatal((name + " did not end within " + std::to_string(timeoutMs) + " ms").c_str());
    if (!WIFEXITED(status))
        fatal((name + " did not exit normally").c_str());
    return WEXITSTATUS(status);
}

// Reads fd until its end, or with untilLine until the first line break, for up to timeoutMs.
// Returns false when the time ran out first.
inline bool readWithin(int fd, int timeoutMs, std::string &text, bool untilLine = false)
{
    const double end = nowUs() + timeoutMs * 1000.0;
    char buffer[4096];
    for (;;) {
        if (untilLine && text.find('\n') != std::string::npos)
            return true;
        const double left = end - nowUs();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(left / 1000) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return false;
        if (ready < 0)
            return true;  // nothing more to read
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
        text.append(buffer, std::size_t(n));
    }
}

// A program's standard output up to its end, which must come within timeoutMs. Returns false
// when it overran (it is killed then) or did not exit with 0.
inline bool outputWithin(const std::vector<std::string> &argv, int timeoutMs, std::string &text)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        fatal("pipe");
    const double t0 = nowUs();
    const pid_t pid = spawn(argv, Stdio{.outFd = out[1]});
    close(out[1]);
    text.clear();
    const bool inTime = readWithin(out[0], timeoutMs, text);
    close(out[0]);
    const int left = int(timeoutMs - (nowUs() - t0) / 1000);
    const int status = inTime ? waitWithin(pid, left > 0 ? left : 0) : (stop(pid), -1);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace bench
