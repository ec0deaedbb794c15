// SPDX-License-Identifier: MIT
// The process on Windows: threads, the console's interrupts, unique names.
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/windows_common.h"

// --- Threads ---

namespace {

DWORD WINAPI runJob(void* job) {
    const auto* j = static_cast<const Job*>(job);
    j->run(j->context);
    return 0;
}

}  // namespace

bool startThread(const Job& job, ThreadSlot& slot) {
    const HANDLE thread = CreateThread(nullptr, 0, runJob, const_cast<Job*>(&job), 0, nullptr);
    if (thread == nullptr) return false;
    slot.handle = reinterpret_cast<std::uintptr_t>(thread);
    return true;
}

void joinThread(ThreadSlot& slot) {
    const auto thread = reinterpret_cast<HANDLE>(slot.handle);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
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

std::uint32_t hostToken(bool& sure) {
    // FNV-1a of the computer's name; no run here judges another's files by its process id.
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = sizeof name;
    if (GetComputerNameA(name, &length) == 0) length = 0;
    std::uint32_t hash = 2166136261u;
    for (DWORD i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(name[i]);
        hash *= 16777619u;
    }
    sure = false;
    return hash;
}

bool processIsGone(unsigned long) { return false; }  // left out on Windows: no clean-up there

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

