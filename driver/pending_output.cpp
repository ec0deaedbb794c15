// SPDX-License-Identifier: MIT
// The temporary output of the track in hand and its commit or removal.
#include "driver/pending_output.h"

#include <csignal>

#include "platform/platform.h"

namespace {

// Room for any output name plus the temporary suffix.
constexpr int kNameBytes = 512;
constexpr int kAttempts = 100;

// Read by the interrupt handler: the name is complete whenever pending is set.
char pendingName[kNameBytes];
volatile std::sig_atomic_t pending = 0;

}  // namespace

std::FILE* beginOutput(const char* finalName) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int length = attempt == 0 ? std::snprintf(pendingName, kNameBytes, "%s.part", finalName)
                                        : std::snprintf(pendingName, kNameBytes, "%s.part%d", finalName, attempt);
        if (length < 0 || length >= kNameBytes) return nullptr;
        // Created and registered as one step, so an interrupt cannot leave it behind.
        holdInterrupts();
        bool exists = false;
        std::FILE* file = createNewFile(pendingName, exists);
        if (file != nullptr) pending = 1;
        releaseInterrupts();
        if (file != nullptr) return file;
        if (!exists) return nullptr;
    }
    return nullptr;
}

bool finishOutput(std::FILE* file, const char* finalName, bool written) {
    if (std::fflush(file) != 0) written = false;
    if (std::fclose(file) != 0) written = false;
    holdInterrupts();
    const bool placed = written && replaceFile(pendingName, finalName);
    if (!placed) removeFile(pendingName);
    pending = 0;
    releaseInterrupts();
    return placed;
}

void discardPendingOutput() {
    if (pending != 0) removeFile(pendingName);
    pending = 0;
}
