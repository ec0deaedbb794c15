// SPDX-License-Identifier: MIT
// The platform layer on Linux, macOS and other POSIX systems.
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/platform.h"

namespace {

// True when text ends in "UTF-8" or "utf8", in any case, as locale names for UTF-8 do.
bool endsInUtf8(const char* text) {
    const std::size_t length = std::strlen(text);
    for (const char* suffix : {"utf-8", "utf8"}) {
        const std::size_t n = std::strlen(suffix);
        if (length >= n && strcasecmp(text + length - n, suffix) == 0) return true;
    }
    return false;
}

}  // namespace

bool namesAreUtf8() {
#ifdef __APPLE__
    return true;  // its file systems take UTF-8 names only
#else
    // Decided once, on first use; a plain flag, as the program has a single thread.
    static int utf8 = -1;
    if (utf8 < 0) {
        if (std::setlocale(LC_CTYPE, "") != nullptr) {
            const char* codeset = nl_langinfo(CODESET);
            utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
        } else {
            // A locale that is not installed (common over SSH and in containers): its name still
            // says what the terminal shows. The variable the C library would have used decides.
            utf8 = 0;
            for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
                const char* value = std::getenv(variable);
                if (value == nullptr || value[0] == '\0') continue;
                utf8 = endsInUtf8(value);
                break;
            }
        }
    }
    return utf8 == 1;
#endif
}

void prepareConsole() {}

std::FILE* openRegularFile(const char* name, OpenFailure& failure) {
    // O_NONBLOCK: a FIFO swapped in after any check must not hang the run at open.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failure = errno == ENOENT ? OpenFailure::Missing : OpenFailure::Unreadable;
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        failure = OpenFailure::Unreadable;
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
        failure = OpenFailure::Unreadable;
        return nullptr;
    }
    failure = OpenFailure::None;
    return file;
}

std::int64_t fileSize(std::FILE* file) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

bool seekTo(std::FILE* file, std::int64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::FILE* createNewFile(const char* name, bool& exists) {
    errno = 0;
    std::FILE* file = std::fopen(name, "wbx");  // exclusive; the umask applies
    exists = file == nullptr && errno == EEXIST;
    return file;
}

bool replaceFile(const char* from, const char* to) { return std::rename(from, to) == 0; }

bool removeFile(const char* name) { return unlink(name) == 0; }

namespace {

void (*interruptCleanup)() = nullptr;

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int signal) {
    // unlink, signal and raise only: all async-signal-safe.
    if (interruptCleanup != nullptr) interruptCleanup();
    ::signal(signal, SIG_DFL);
    raise(signal);
}

sigset_t interruptSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kInterrupts) sigaddset(&set, s);
    return set;
}

}  // namespace

void installSignalHandling(void (*onInterrupt)()) {
    interruptCleanup = onInterrupt;
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    for (const int s : kInterrupts) {
        struct sigaction previous {};
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        action.sa_mask = interruptSet();  // one handler at a time
        sigaction(s, &action, nullptr);
    }
}

void holdInterrupts() {
    const sigset_t set = interruptSet();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void releaseInterrupts() {
    const sigset_t set = interruptSet();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}
