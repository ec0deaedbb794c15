// SPDX-License-Identifier: MIT
// The process on Linux, macOS and other POSIX systems: threads, signals, unique names.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/process.h"
#include "platform/threads.h"

#if defined(__APPLE__)
#include <sys/random.h>
#endif

// --- Threads ---

// POSIX threads rather than std::thread: that one would load the C++ runtime library into every
// run, some 0.9 MiB more memory and a slower start, for nothing else.
#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
namespace {

void* runJob(void* job) {
    const auto* j = static_cast<const Job*>(job);
    j->run(j->context);
    return nullptr;
}

}  // namespace

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

bool startThread(const Job& job, ThreadSlot& slot) {
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, runJob, const_cast<Job*>(&job)) != 0) return false;
    std::memcpy(&slot.handle, &thread, sizeof thread);
    return true;
}

void joinThread(ThreadSlot& slot) {
    pthread_t thread{};
    std::memcpy(&thread, &slot.handle, sizeof thread);
    static_cast<void>(pthread_join(thread, nullptr));  // fails only for a thread not joinable
}
#else
bool startThread(const Job&, ThreadSlot&) { return false; }  // a build without threads

void joinThread(ThreadSlot&) {}
#endif

// --- Names unique to a run ---

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

std::uint32_t randomBits() {
    std::uint32_t bits = 0;
    if (getentropy(&bits, sizeof bits) == 0) return bits;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);  // unique names are created exclusively anyway
    return static_cast<std::uint32_t>(now.tv_nsec) ^ static_cast<std::uint32_t>(now.tv_sec);
}

namespace {

std::uint32_t fnv1a(std::uint32_t hash, const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 16777619u;
    }
    return hash;
}

// Worked out once, on the main thread (names are made there only). Plain flags, not a
// function's statics: those would need the C++ runtime library's guard.
bool tokenKnown = false;
bool tokenSure = false;
std::uint32_t tokenValue = 0;

// The machine id's first line (systemd's /etc/machine-id), empty where there is none: it tells
// apart hosts that were given the same name.
std::size_t readMachineId(char* into, std::size_t room) {
    const int fd = open("/etc/machine-id", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t got = pread(fd, into, room, 0);
    close(fd);
    std::size_t length = got > 0 ? static_cast<std::size_t>(got) : 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (into[i] == '\n') length = i;
    }
    return length;
}

}  // namespace

std::uint32_t hostToken(bool& sure) {
    if (!tokenKnown) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
        std::uint32_t hash = fnv1a(2166136261u, host, std::strlen(host));
        hash = fnv1a(hash, "\n", 1);
        char id[64];
        hash = fnv1a(hash, id, readMachineId(id, sizeof id));
        hash = fnv1a(hash, "\n", 1);
#if defined(__EMSCRIPTEN__)
        tokenSure = false;  // the page: one process, and nothing of other runs to remove
#elif defined(__linux__)
        // Containers on one kernel share the host's name and machine id but not their process
        // ids: the pid namespace ("pid:[4026531836]") tells them apart.
        char space[64];
        const ssize_t length = readlink("/proc/self/ns/pid", space, sizeof space);
        tokenSure = length > 0;
        if (tokenSure) hash = fnv1a(hash, space, static_cast<std::size_t>(length));
#else
        tokenSure = true;
#endif
        tokenValue = hash;
        tokenKnown = true;
    }
    sure = tokenSure;
    return tokenValue;
}

bool processIsGone(unsigned long id) {
#if defined(__EMSCRIPTEN__)
    static_cast<void>(id);
    return false;  // one process, and no other run's files
#else
    // 0 and negative ids name process groups, never one process.
    if (id == 0 || id > static_cast<unsigned long>(INT_MAX)) return false;
    return kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
#endif
}

// --- Signals ---

namespace {

void (*interruptCleanup)() = nullptr;

// Who holds the interrupts back: nobody, a thread creating or publishing an output, or the
// handler, which then ends the process. Lock-free, so the handler may wait on it.
enum Gate : int { kOpen = 0, kHeld = 1, kHandling = 2 };
std::atomic<int> gate{kOpen};
static_assert(std::atomic<int>::is_always_lock_free);

// Takes the gate for to, waiting while another thread has it.
void takeGate(int to) {
    int expected = kOpen;
    while (!gate.compare_exchange_weak(expected, to)) {
        expected = kOpen;
        if (to == kHeld) sched_yield();  // the handler only spins: sched_yield is not signal-safe
    }
}

// Every signal whose default ends the process and that means "stop" rather than a fault of the
// program itself; SIGPIPE and SIGXFSZ are ignored instead.
const int kInterrupts[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#if defined(SIGPOLL) && defined(__linux__)
    SIGPOLL,  // SIGIO; ignored by default on the BSDs and macOS
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

sigset_t interruptSet;

void onSignal(int signal) {
    // A thread that holds the interrupts (this one cannot: they are blocked there) is a few calls
    // from releasing them; after it, the outputs' state is whole. Never released: the process
    // ends below, and a thread waiting to hold them ends with it.
    takeGate(kHandling);
    // stat, unlink, signal and raise only: all async-signal-safe.
    if (interruptCleanup != nullptr) interruptCleanup();
    ::signal(signal, SIG_DFL);
    raise(signal);  // delivered once the handler returns, the signal being blocked in it
}

void catchUnlessIgnored(int s) {
    struct sigaction previous {};
    if (sigaction(s, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_mask = interruptSet;  // one handler at a time
    sigaction(s, &action, nullptr);
}

}  // namespace

void installSignalHandling(void (*onInterrupt)()) {
    interruptCleanup = onInterrupt;
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    sigemptyset(&interruptSet);
    for (const int s : kInterrupts) sigaddset(&interruptSet, s);
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&interruptSet, s);
#endif
    for (const int s : kInterrupts) catchUnlessIgnored(s);
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) catchUnlessIgnored(s);
#endif
}

namespace {

// The holder's mask before holdInterrupts, put back exactly: a signal the parent blocked stays
// blocked. Written and read only by the thread holding the gate.
sigset_t maskBeforeHold;

}  // namespace

void holdInterrupts() {
    // Blocked here first, so the handler never runs on this thread while it holds the gate.
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &interruptSet, &before);
    takeGate(kHeld);
    maskBeforeHold = before;
}

void releaseInterrupts() {
    const sigset_t before = maskBeforeHold;
    gate.store(kOpen);
    // Any signal held back is delivered here, to this thread, after the gate is open again.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
