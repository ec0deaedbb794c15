// SPDX-License-Identifier: MIT
// The last output of a batch put in place on a thread of its own while the next one renders.
#include "driver/publication.h"

#include <atomic>
#include <cstring>

#include "driver/lines.h"
#include "driver/pending_output.h"
#include "platform/process.h"
#include "platform/sources.h"

namespace {

// Where the publication stands. Idle: none, or the last one waited for. Publishing: under way,
// nothing announced yet. Announced: under way, and the next "Create" line is left to it. Done:
// ended, its lines printed, not yet waited for.
enum State : int { kIdle, kPublishing, kAnnounced, kDone };

// Room for any path the systems take plus the longest name a folder holds.
constexpr std::size_t kNameRoom = 4096 + 256;

// The output handed over, with its own copy of the name: the caller's goes with its file.
struct Publication {
    OutputFile* file = nullptr;
    char name[kNameRoom] = {};
    const char* programName = nullptr;
    PlacedHook placed{nullptr, nullptr};
    bool inPlace = false;
};

// The next file's "Create" line, left to the publication.
struct Announcement {
    const char* programName = nullptr;
    const char* outputName = nullptr;
    const char* clashCause = nullptr;
    bool refused = false;
};

// What each thread may touch while a publication is under way (from publishOutput until
// settlePublication has waited for it):
// - the publishing thread: `publication` (its output's descriptors through finishOutput, which
//   takes its own slot of pending_output.cpp), standard output and error (no other thread prints
//   until it has been waited for), `lastPlaced`, and `announcement` once it has seen Announced;
// - the rendering thread: everything else (its source, its own output and slot, the buffer, the
//   run's tables); it writes `announcement` only before handing it over, and reads
//   `publication`, `announcement` and `lastPlaced` only after waiting for the thread;
// - both: `state`, by atomic steps only, and the interrupts, which holdInterrupts gives to one
//   thread at a time.
std::atomic<int> state{kIdle};
Publication publication;
Announcement announcement;
BackgroundJob background;
bool lastPlacedKnown = false;  // the identity of the output the last publication placed
FileId lastPlaced{};
bool allPlaced = true;  // the rendering thread's: every publication waited for placed its output

// Prints the announced "Create" line, or the refusal of an output that would replace the one
// just placed.
bool announceNow(Announcement& a) {
    FileId id{};
    if (a.clashCause != nullptr && lastPlacedKnown && fileIdOf(a.outputName, id) && id.device == lastPlaced.device &&
        id.file == lastPlaced.file) {
        printNotCreated(a.programName, a.outputName, 0, a.clashCause);
        a.refused = true;
        return false;
    }
    printCreating(a.outputName);
    return true;
}

// The publication itself, on its own thread (or at once where there is none).
void publish(void*) {
    Publication& p = publication;
    int error = 0;
    p.inPlace = finishOutput(*p.file, p.name, true, error);
    lastPlacedKnown = p.inPlace && fileIdOf(p.name, lastPlaced);
    if (!p.inPlace) printNotWritten(p.programName, p.name, error, "Temporary file replaced by another");
    int expected = kPublishing;
    if (!state.compare_exchange_strong(expected, kDone)) {
        // Announced meanwhile: that line follows this file's lines, as in a run of one at a time.
        announceNow(announcement);
        state.store(kDone);
    }
}

const Job kPublishJob{publish, nullptr};

}  // namespace

void publishOutput(OutputFile& file, const char* finalName, const char* programName, PlacedHook placed) {
    settlePublication();
    Publication& p = publication;
    const std::size_t length = std::strlen(finalName);
    if (length >= sizeof p.name) {
        // No room for a copy: finished now, under the caller's name.
        int error = 0;
        lastPlacedKnown = false;
        if (finishOutput(file, finalName, true, error)) {
            if (placed.run != nullptr) placed.run(finalName, placed.context);
        } else {
            allPlaced = false;
            printNotWritten(programName, finalName, error, "Temporary file replaced by another");
        }
        return;
    }
    std::memcpy(p.name, finalName, length + 1);
    p.file = &file;
    p.programName = programName;
    p.placed = placed;
    p.inPlace = false;
    state.store(kPublishing);
    if (!startInBackground(kPublishJob, background)) publish(nullptr);
}

bool announceOutput(const char* programName, const char* outputName, const char* clashCause) {
    announcement = {programName, outputName, clashCause, false};
    int expected = kPublishing;
    if (state.compare_exchange_strong(expected, kAnnounced)) return true;
    settlePublication();
    return announceNow(announcement);
}

bool outputRefused() { return announcement.refused; }

bool publicationPending() { return state.load() != kIdle; }

void settlePublication() {
    if (state.load() == kIdle) return;
    waitForBackground(background);
    state.store(kIdle);
    if (!publication.inPlace) {
        allPlaced = false;
    } else if (publication.placed.run != nullptr) {
        publication.placed.run(publication.name, publication.placed.context);
    }
}

bool everyOutputPlaced() {
    settlePublication();
    return allPlaced;
}
