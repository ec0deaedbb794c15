// SPDX-License-Identifier: MIT
// Running the programs and a shell command for the tests; the lines the programs print.
#include "tests/support/programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace fs = std::filesystem;

// Starts the programs as child processes, gathers how they ended, and composes the lines the tests
// expect them to print. runProgram makes two pipes and forks; the child arranges its signals,
// descriptors, environment and limits before execv, while the parent reads standard output, then
// standard error, and finally waits for the exit status. The line helpers look names up in the
// Program's catalogue by track number. For other tools there is shell, which have builds on.
const Program kVemo{VEMOLOOP_PATH, &vemo, &kVemoPublished};
const Program kKalu{KALULOOP_PATH, &kalu, &kKaluPublished};

// Tracks count from 1, so t must lie between 1 and the number of rows; track 1 is rows[0].
std::string sourceName(const Program& p, int t) { return p.catalogue->rows[t - 1].sourceName; }
std::string outputName(const Program& p, int t) { return p.catalogue->rows[t - 1].outputName; }
const PublishedRow& published(const Program& p, int t) { return (*p.published)[static_cast<std::size_t>(t - 1)]; }

std::string option(char letter, int value) { return join(std::string(1, letter), std::to_string(value)); }

std::string fadeOption(int fadeSeconds) {
    // The sign moves into the letter: -10 gives F10, 10 gives f10 and 0 gives f0.
    return option(fadeSeconds < 0 ? 'F' : 'f', fadeSeconds < 0 ? -fadeSeconds : fadeSeconds);
}

std::string summary(int first, int last, int repeat, int fade, int pattern) {
    // Large enough for any values: 42 fixed characters, five ints of at most 11 and the NUL make
    // 98.
    char line[128];
    std::snprintf(line, sizeof line, "track=%d-%d , repeat=%d , fade=%d , fade pattern=%d\n", first, last, repeat,
                  fade, pattern);
    return line;
}

std::string createLine(const Program& p, int t) { return "Create " + outputName(p, t) + " ...\n"; }
std::string notFoundLine(const Program& p, int t) { return sourceName(p, t) + " not found.\n"; }

namespace {

// Reads until the writing end is closed everywhere or a read fails, then closes fd, which the
// caller must not use again.
std::string drain(int fd) {
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
                     const RunLimits& limits) {
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    // execv wants an array of char pointers ending in a null. These point into program and args,
    // which outlive the call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // As an interactive shell starts a job: the interrupts at their defaults, whatever the
        // test runner inherited; SIGXFSZ too, so the program must ignore it itself.
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE}) signal(s, SIG_DFL);
        // Ignored and blocked signals both survive execv, which is how the program starts with
        // them. This has to follow the loop above, which would set the signal back to its default.
        if (limits.ignoredSignal != 0) signal(limits.ignoredSignal, SIG_IGN);
        if (limits.blockedSignal != 0) {
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, limits.blockedSignal);
            sigprocmask(SIG_BLOCK, &blocked, nullptr);
        }
        // Signals that dump core (SIGQUIT, SIGXCPU) must not leave a core file in dir.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The child must not keep a reading end: with closeStdout, the program's writes fail only
        // once no process can read the pipe.
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        // Only stdin, stdout and stderr: descriptors inherited from the test runner would skew
        // the open-file limit.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        // A relative program or stdoutFile is resolved from dir, as both are opened after this.
        // The codes 126, 125 and 127 reach the caller as the status when the folder, the output
        // file or execv fails.
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("LC_ALL", limits.locale, 1);
        for (const auto& [name, value] : limits.environment) {
            if (value == nullptr) {
                unsetenv(name);
            } else {
                setenv(name, value, 1);
            }
        }
        if (limits.stdoutFile != nullptr) {
            // The file must already exist, since nothing here creates it. It is opened before the
            // limits are set, so a low openFileLimit cannot stop it.
            const int fd = open(limits.stdoutFile, O_WRONLY);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(125);
            close(fd);
        }
        if (limits.fileSizeLimit >= 0) {
            const rlimit lim{static_cast<rlim_t>(limits.fileSizeLimit), static_cast<rlim_t>(limits.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        if (limits.openFileLimit >= 0) {
            const rlimit lim{static_cast<rlim_t>(limits.openFileLimit), static_cast<rlim_t>(limits.openFileLimit)};
            setrlimit(RLIMIT_NOFILE, &lim);
        }
        if (limits.umask >= 0) ::umask(static_cast<mode_t>(limits.umask));
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent gives up its writing ends, or drain would never see the end of the output.
    close(outPipe[1]);
    close(errPipe[1]);
    RunResult result{};
    if (limits.closeStdout) {
        close(outPipe[0]);
    } else if (limits.signalAfterCreate != 0 || limits.whileRendering) {
        // Read until the first track is being written, then act.
        char c = 0;
        // An empty string fails the search first, so back() is never called on it. Reading single
        // bytes stops right at the end of the line, while the program is still at work.
        while (result.out.find("Create ") == std::string::npos || result.out.back() != '\n') {
            if (read(outPipe[0], &c, 1) != 1) break;
            result.out += c;
        }
        if (limits.whileRendering) limits.whileRendering(pid);
        // If the program ended early, the loop above broke off and this still runs; pid stays
        // valid because the child is not reaped until waitpid below.
        if (limits.signalAfterCreate != 0) kill(pid, limits.signalAfterCreate);
        result.out += drain(outPipe[0]);
    } else {
        result.out = drain(outPipe[0]);
    }
    result.err = drain(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

bool waitFor(const std::function<bool()>& ready) {
    for (int tries = 0; tries < 10000; ++tries) {
        // Checked before the first sleep, so a condition that already holds costs no delay.
        if (ready()) return true;
        usleep(1000);
    }
    return false;
}

Shell shell(const std::string& command) {
    Shell result{-1, ""};
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, got);
    // pclose gives a wait status, not an exit code: a command that exits with 1 yields 256 on
    // Linux. A status of -1 with no output means that popen failed.
    result.status = pclose(pipe);
    return result;
}

bool have(const char* tool) { return shell(join("command -v ", tool)).status == 0; }
