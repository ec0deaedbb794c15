// SPDX-License-Identifier: MIT
// The temporary outputs in hand and their commit or removal.
#include "driver/pending_output.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/process.h"

namespace {

// Room for any path the systems take (4096 bytes on Linux) plus the temporary suffix.
constexpr int kNameBytes = 4096 + 64;
// The most bytes a file system takes in one name (ext4, APFS; NTFS 255 UTF-16 units, never more
// than the UTF-8 bytes).
constexpr std::size_t kMaxComponentBytes = 255;
constexpr int kAttempts = 100;

// One output in hand. Read by the interrupt handler: the name and the file's identity are
// complete whenever named is set, and change only while the interrupts are held.
struct Pending {
    OutputFile file;
    char name[kNameBytes];
    volatile std::sig_atomic_t named = 0;
    // The source's permission bits, which the output gets (narrowed by the umask and an older output).
    std::uint32_t permissions = 0;
};

// Two, taken in turn: in a batch the output being rendered and the one before it, which is
// being published meanwhile on another thread.
Pending pendings[2];
unsigned begun = 0;  // outputs begun, on the thread that renders
std::atomic<unsigned> counter{0};

Pending& pendingOf(const OutputFile& file) { return &file == &pendings[0].file ? pendings[0] : pendings[1]; }

// A fresh name beside finalName that no other run picks: "<finalName>.<pid>-<n>-<random>.part",
// the final name's last part cut short (at a character) where the whole would not fit in a name.
bool nextUniqueName(Pending& p, const char* finalName) {
    const unsigned n = counter.fetch_add(1) + 1;
    char suffix[64];
    const int suffixLength = std::snprintf(suffix, sizeof suffix, ".%lu-%u-%08lx.part", processId(), n,
                                           static_cast<unsigned long>(randomBits()));
    if (suffixLength <= 0 || static_cast<std::size_t>(suffixLength) >= sizeof suffix) return false;
    const std::size_t length = std::strlen(finalName);
    std::size_t lastPart = length;
    while (lastPart > 0 && finalName[lastPart - 1] != '/' && finalName[lastPart - 1] != '\\') --lastPart;
    std::size_t keep = length;
    const std::size_t room = kMaxComponentBytes - static_cast<std::size_t>(suffixLength);
    if (length - lastPart > room) {
        keep = lastPart + room;
        // Not inside a UTF-8 sequence: some systems take only whole characters in names.
        while (keep > lastPart && (static_cast<unsigned char>(finalName[keep]) & 0xc0u) == 0x80u) --keep;
    }
    if (keep + static_cast<std::size_t>(suffixLength) >= kNameBytes) return false;
    std::memcpy(p.name, finalName, keep);
    std::memcpy(p.name + keep, suffix, static_cast<std::size_t>(suffixLength) + 1);
    return true;
}

// Creates the fallback: a named file, created exclusively under a unique name.
bool createNamed(Pending& p, const char* finalName) {
    for (int attempt = 0; attempt < kAttempts && nextUniqueName(p, finalName); ++attempt) {
        // Created and registered as one step, so an interrupt cannot leave it behind.
        holdInterrupts();
        bool exists = false;
        const bool created = createNamedOutput(p.name, p.file, exists);
        if (created) p.named = 1;
        releaseInterrupts();
        if (created) return true;
        if (!exists) return false;
    }
    return false;
}

// Gives the complete unnamed file a unique name, to be renamed over the final one. Called with
// the interrupts held.
bool linkUnique(Pending& p, const char* finalName) {
    for (int attempt = 0; attempt < kAttempts && nextUniqueName(p, finalName); ++attempt) {
        bool exists = false;
        if (linkOutput(p.file, p.name, exists)) {
            p.named = 1;
            return true;
        }
        if (!exists) return false;
    }
    return false;
}

}  // namespace

OutputFile* beginOutput(const char* finalName, std::uint32_t permissions, int& error) {
    Pending& p = pendings[begun++ % 2];
    bool unsupported = false;
    p.permissions = permissions;
    if (!createUnnamedOutput(finalName, p.file, unsupported) && !(unsupported && createNamed(p, finalName))) {
        error = p.file.error;
        return nullptr;
    }
    // A final name the folder cannot hold is refused now, not after the whole render; no wider
    // than it will be from the start: a private source's data is never readable by others.
    if (!outputNameFits(p.file, finalName) || !limitOutputPermissions(p.file, permissions, finalName)) {
        const int cause = p.file.error;
        finishOutput(p.file, finalName, false, error);
        error = cause;
        return nullptr;
    }
    return &p.file;
}

bool finishOutput(OutputFile& file, const char* finalName, bool written, int& error) {
    Pending& p = pendingOf(file);
    // Durable before visible: the data is on the disk before the file can have the final name.
    bool placed = written && flushOutputToDisk(file);
    holdInterrupts();
    // Checked again against the file it replaces, as that is now.
    if (placed) placed = limitOutputPermissions(file, p.permissions, finalName);
    if (placed && !file.named) placed = linkUnique(p, finalName);
    if (!closeOutput(file)) placed = false;
    // Someone may have removed or replaced the name meanwhile: never publish, nor remove, theirs.
    const bool ours = p.named != 0 && isOurOutput(file, p.name);
    if (placed && !ours) {
        placed = false;
        file.error = 0;
    }
    if (placed) placed = replaceFile(file, p.name, finalName, file.error);
    if (!placed && ours) removeFile(file, p.name);
    p.named = 0;
    releaseInterrupts();
    // The rename reaches the disk too, before the run reports the output as done.
    if (!closeOutputFolder(file, placed)) placed = false;
    if (!placed) error = file.error;
    return placed;
}

void discardPendingOutput() {
    for (Pending& p : pendings) {
        if (p.named != 0 && isOurOutput(p.file, p.name)) removeFile(p.file, p.name);
        p.named = 0;
    }
}
