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

// A fresh name beside finalName that no other run picks:
// "<finalName>.<host>-<pid>-<n>-<random>.part", host and random 8 lowercase hex digits, the final
// name's last part cut short (at a character) where the whole would not fit in a name.
bool nextUniqueName(Pending& p, const char* finalName) {
    const unsigned n = counter.fetch_add(1) + 1;
    bool sure = false;
    const auto host = static_cast<unsigned long>(hostToken(sure));
    char suffix[64];
    const int suffixLength = std::snprintf(suffix, sizeof suffix, ".%08lx-%lu-%u-%08lx.part", host, processId(), n,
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

// Reads the digits before end back to the character before them, which must be stop; false when
// there are none, when the first is a leading 0 or when their value passes ULONG_MAX.
bool digitsBefore(const char* name, std::size_t& end, char stop, bool hex, std::size_t count,
                  unsigned long& value) {
    std::size_t start = end;
    while (start > 0 && (count == 0 || end - start < count)) {
        const char c = name[start - 1];
        if (!((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f'))) break;
        --start;
    }
    if (start == end || start == 0 || name[start - 1] != stop || (count != 0 && end - start != count)) return false;
    if (!hex && name[start] == '0') return false;
    value = 0;
    for (std::size_t i = start; i < end; ++i) {
        const char c = name[i];
        const unsigned long digit = c <= '9' ? static_cast<unsigned long>(c - '0') : static_cast<unsigned long>(c - 'a' + 10);
        const unsigned long base = hex ? 16 : 10;
        if (value > (~0UL - digit) / base) return false;
        value = value * base + digit;
    }
    end = start - 1;
    return true;
}

// True for a temporary name of nextUniqueName's pattern, of this host's token (context), whose
// process is gone: the file of a run killed before its rename, which no one else will remove.
bool isDeadRunFile(const char* name, void* context) {
    const std::size_t length = std::strlen(name);
    constexpr char kEnd[] = ".part";
    constexpr std::size_t kEndBytes = sizeof kEnd - 1;
    if (length <= kEndBytes || std::memcmp(name + length - kEndBytes, kEnd, kEndBytes) != 0) return false;
    std::size_t end = length - kEndBytes;
    unsigned long random = 0;
    unsigned long n = 0;
    unsigned long pid = 0;
    unsigned long host = 0;
    if (!digitsBefore(name, end, '-', true, 8, random) || !digitsBefore(name, end, '-', false, 0, n) ||
        !digitsBefore(name, end, '-', false, 0, pid) || !digitsBefore(name, end, '.', true, 8, host) || end == 0) {
        return false;  // end == 0: no final name before the suffix
    }
    return host == *static_cast<const unsigned long*>(context) && processIsGone(pid);
}

// Folders whose leftovers this run has removed already: each is listed once.
constexpr int kMostFolders = 16;
std::uint64_t listedFolders[kMostFolders][2];
int listedCount = 0;
// The most entries of a folder that are listed (under a millisecond on ext4, beside the render), so
// that a huge folder costs a run little; there only the leftovers among the first ones are removed.
constexpr int kMostListed = 1024;

}  // namespace

void removeDeadRunFiles(const OutputFile& file) {
    bool sure = false;
    const unsigned long host = hostToken(sure);
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    if (!sure || !outputFolderIdentity(file, device, inode)) return;
    for (int i = 0; i < listedCount; ++i) {
        if (listedFolders[i][0] == device && listedFolders[i][1] == inode) return;
    }
    if (listedCount < kMostFolders) {
        listedFolders[listedCount][0] = device;
        listedFolders[listedCount][1] = inode;
        ++listedCount;
    }
    removeLeftovers(file, kMostListed, isDeadRunFile, const_cast<unsigned long*>(&host));
}

OutputFile* beginOutput(const char* finalName, std::uint32_t permissions, int& error) {
    Pending& p = pendings[begun++ % 2];
    bool unsupported = false;
    bool sure = false;
    static_cast<void>(hostToken(sure));  // worked out here, before any thread of the render starts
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
