// SPDX-License-Identifier: MIT
// The process on Windows: threads, the console's interrupts, unique names.
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "platform/windows_common.h"

// --- Threads ---

namespace {

DWORD WINAPI runJob(void* job) {
    const auto* j = static_cast<const Job*>(job);
    j->run(j->context);
    return 0;
}

// The runTogether calls under way, for the check that they nest no deeper than allowed.
std::atomic<int> runsUnderWay{0};

}  // namespace

void runTogether(const Job* jobs, int count) {
    assert(count >= 0 && count <= kMaxJobs);
    const int depth = runsUnderWay.fetch_add(1) + 1;
    assert(depth <= kMaxNesting && "runTogether nested deeper than process.h allows");
    static_cast<void>(depth);
    HANDLE threads[kMaxJobs] = {};
    const char* wanted = std::getenv("VEMOLOOP_THREADS");
    if (wanted == nullptr || std::strcmp(wanted, "1") != 0) {
        for (int i = 1; i < count && i < kMaxJobs; ++i) {
            threads[i] = CreateThread(nullptr, 0, runJob, const_cast<Job*>(&jobs[i]), 0, nullptr);
        }
    }
    // The first job runs on this thread, and so does, after it, any whose thread could not be had.
    for (int i = 0; i < count; ++i) {
        if (threads[i] == nullptr) jobs[i].run(jobs[i].context);
    }
    for (int i = 1; i < count; ++i) {
        if (threads[i] == nullptr) continue;
        WaitForSingleObject(threads[i], INFINITE);
        CloseHandle(threads[i]);
    }
    runsUnderWay.fetch_sub(1);
}

// --- Names unique to a run ---

unsigned long processId() { return GetCurrentProcessId(); }

std::uint32_t randomBits() {
    // Unique names are created exclusively, so the clock's low bits are enough.
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<std::uint32_t>(now.QuadPart) ^ static_cast<std::uint32_t>(now.QuadPart >> 32) ^
           static_cast<std::uint32_t>(GetTickCount64());
}

// --- Interrupts ---

namespace {

void (*interruptCleanup)() = nullptr;
CRITICAL_SECTION interruptLock;

// Runs on a thread of its own; ends the process as Windows does for Ctrl-C, with
// STATUS_CONTROL_C_EXIT, once the temporary file is gone.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    EnterCriticalSection(&interruptLock);
    if (interruptCleanup != nullptr) interruptCleanup();
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

void installSignalHandling(void (*onInterrupt)()) {
    InitializeCriticalSection(&interruptLock);
    interruptCleanup = onInterrupt;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void holdInterrupts() { EnterCriticalSection(&interruptLock); }

void releaseInterrupts() { LeaveCriticalSection(&interruptLock); }

