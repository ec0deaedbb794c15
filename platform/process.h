// SPDX-License-Identifier: MIT
// The process: threads for the parts of a render, interrupt handling, and what makes names
// unique to a run.
#pragma once

#include <cstdint>

// Work for runTogether: run(context).
struct Job {
    void (*run)(void*);
    void* context;
};

// The most jobs runTogether runs at once.
constexpr int kMaxJobs = 4;

// The most runTogether calls under way at once: a job's own call inside another's.
constexpr int kMaxNesting = 2;

// Runs count (0..kMaxJobs) jobs at once, the first on the calling thread and the others on
// threads of their own where the system has them and they can be started, else (or with
// VEMOLOOP_THREADS=1 in the environment, to measure the difference) one after the other; returns
// when all have. A job may call it once more (the driver's render job does, for a render's
// parts), so a render has at most 4 threads at once; it must not nest deeper (kMaxNesting, checked
// where asserts are on).
void runTogether(const Job* jobs, int count);

// A job started by startInBackground, to be waited for.
struct BackgroundJob {
    std::uintptr_t thread = 0;  // the system's handle of its thread
    bool started = false;       // true from its start until waitForBackground
};

// Starts job on a thread of its own and returns at once; the job must stay alive until
// waitForBackground. False, with nothing started, where the system has no threads, none can be
// had, or with VEMOLOOP_THREADS=1 in the environment: the caller then runs the job itself.
bool startInBackground(const Job& job, BackgroundJob& background);

// Returns once the job started in background has ended (at once when none was started).
void waitForBackground(BackgroundJob& background);

// This process's id, for names unique to this run.
unsigned long processId();

// 32 bits that differ from run to run, for names unique to this run.
std::uint32_t randomBits();

// What tells this host, and on Linux this process id space, from others that may write to the
// same folder (a network share): 32 bits of FNV-1a over the host name, the machine id and the pid
// namespace. sure is false where another process id space could give the same token (Linux
// without /proc), so that no other run's files are judged by their process id.
std::uint32_t hostToken(bool& sure);

// True only when no process of this id exists here (kill(id, 0) fails with ESRCH); false when
// one may (a live process, perhaps another's), and always false on Windows.
bool processIsGone(unsigned long id);

// Has onInterrupt run, before the process ends by that signal, on every terminating signal that
// can be caught and means "stop" (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, ...; not
// the faults SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS), or on Ctrl-C, Ctrl-Break
// or closing the console on Windows. Ignores SIGPIPE and SIGXFSZ, so a closed pipe or a file-size
// limit shows as a failed write. A signal the process was started ignoring stays so.
void installSignalHandling(void (*onInterrupt)());

// Holds back the interrupts while an output is being created or published, for the whole process:
// one thread at a time holds them (another waits its turn), and onInterrupt, on whatever thread
// it runs, waits until they are released. On POSIX they are blocked on the holding thread, and a
// handler on another thread waits; on Windows the handler's own thread waits.
void holdInterrupts();

// Delivers any interrupt held back since holdInterrupts, by restoring the signal mask as it was
// before it: a signal blocked then (by the parent, say) stays blocked.
void releaseInterrupts();
