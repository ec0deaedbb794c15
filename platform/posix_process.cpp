// SPDX-License-Identifier: MIT
// The process on Linux, macOS and other POSIX systems: threads, signals, unique names.
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

#if defined(__APPLE__)
#include <sys/random.h>
#endif

// --- Threads ---

#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
#define VEMOLOOP_HAS_THREADS 1
namespace {

void* runJob(void* job) {
    const auto* j = static_cast<const Job*>(job);
    j->run(j->context);
    return nullptr;
}

}  // namespace
#endif

namespace {

// The runTogether calls under way, for the check that they nest no deeper than allowed.
std::atomic<int> runsUnderWay{0};

}  // namespace

// POSIX threads rather than std::thread: that one would load the C++ runtime library into every
// run, some 0.9 MiB more memory and a slower start, for nothing else.
void runTogether(const Job* jobs, int count) {
    assert(count >= 0 && count <= kMaxJobs);
    const int depth = runsUnderWay.fetch_add(1) + 1;
    assert(depth <= kMaxNesting && "runTogether nested deeper than process.h allows");
    static_cast<void>(depth);
    pthread_t threads[kMaxJobs] = {};
    bool started[kMaxJobs] = {};
#ifdef VEMOLOOP_HAS_THREADS
    const char* wanted = std::getenv("VEMOLOOP_THREADS");
    if (wanted == nullptr || std::strcmp(wanted, "1") != 0) {
        for (int i = 1; i < count; ++i) {
            started[i] = pthread_create(&threads[i], nullptr, runJob, const_cast<Job*>(&jobs[i])) == 0;
        }
    }
#endif
    // The first job runs on this thread, and so does, after it, any whose thread could not be had.
    for (int i = 0; i < count; ++i) {
        if (!started[i]) jobs[i].run(jobs[i].context);
    }
    for (int i = 1; i < count; ++i) {
        if (started[i]) static_cast<void>(pthread_join(threads[i], nullptr));  // fails only for a thread not joinable
    }
    runsUnderWay.fetch_sub(1);
}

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

void holdInterrupts() { sigprocmask(SIG_BLOCK, &interruptSet, nullptr); }

void releaseInterrupts() { sigprocmask(SIG_UNBLOCK, &interruptSet, nullptr); }
