// SPDX-License-Identifier: MIT
// The threads runTogether starts, as each system has them: used only inside platform/, by the
// portable runTogether in process.cpp.
#pragma once

#include <cstdint>

#include "platform/process.h"

// A started thread, as its system names it.
struct ThreadSlot {
    std::uintptr_t handle = 0;  // pthread_t, or the Windows HANDLE
};

// Starts job on a thread of its own; false when none can be had (or the system has none).
bool startThread(const Job& job, ThreadSlot& slot);

// Waits until the thread started in slot has ended, and frees it.
void joinThread(ThreadSlot& slot);
