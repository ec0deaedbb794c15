// SPDX-License-Identifier: MIT
// The process on Linux, macOS and other POSIX systems: threads, signals, unique names.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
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
