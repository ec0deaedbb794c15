// SPDX-License-Identifier: MIT
// runTogether and the background jobs, the same on every system over the threads each one starts
// (threads.h).
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "platform/threads.h"

namespace {

// The runTogether calls under way, for the check that they nest no deeper than allowed.
std::atomic<int> runsUnderWay{0};

}  // namespace

void runTogether(const Job* jobs, int count) {
    assert(count >= 0 && count <= kMaxJobs);
    const int depth = runsUnderWay.fetch_add(1) + 1;
    assert(depth <= kMaxNesting && "runTogether nested deeper than process.h allows");
    static_cast<void>(depth);
    ThreadSlot threads[kMaxJobs] = {};
    bool started[kMaxJobs] = {};
    const char* wanted = std::getenv("VEMOLOOP_THREADS");
    if (wanted == nullptr || std::strcmp(wanted, "1") != 0) {
        for (int i = 1; i < count; ++i) started[i] = startThread(jobs[i], threads[i]);
    }
    // The first job runs on this thread, and so does, after it, any whose thread could not be had.
    for (int i = 0; i < count; ++i) {
        if (!started[i]) jobs[i].run(jobs[i].context);
    }
    for (int i = 1; i < count; ++i) {
        if (started[i]) joinThread(threads[i]);
    }
    runsUnderWay.fetch_sub(1);
}

bool startInBackground(const Job& job, BackgroundJob& background) {
    background.started = false;
    const char* wanted = std::getenv("VEMOLOOP_THREADS");
    if (wanted != nullptr && std::strcmp(wanted, "1") == 0) return false;
    ThreadSlot slot;
    if (!startThread(job, slot)) return false;
    background.thread = slot.handle;
    background.started = true;
    return true;
}

void waitForBackground(BackgroundJob& background) {
    if (!background.started) return;
    ThreadSlot slot{background.thread};
    joinThread(slot);
    background.started = false;
}
