// SPDX-License-Identifier: MIT
// Outputs: files that are unnamed or uniquely named until complete, written at explicit offsets
// through a plain descriptor, synced to the disk and put in place by a replacing rename. A
// failing call keeps its error number (errno, or GetLastError() on Windows) where its result
// says, so that a cause can be shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// An output file open for writing, through a plain descriptor (a HANDLE on Windows) and no
// buffer of its own, so that the kernel can copy into it too: only the file's identity and what
// its creation, flush, link and close report. What is written goes through an OutputCursor.
struct OutputFile {
    std::intptr_t handle = -1;  // file descriptor, or the Windows HANDLE
    int folder = -1;            // descriptor of the output's folder (POSIX), to create and sync in
    int fileSystem = -1;        // a second descriptor of the output, to sync its whole file
                                //   system where the folder can be reached but not read (Linux)
    bool named = false;         // created under a name, not unnamed
    std::uint64_t device = 0;   // identity of the file created, checked before it is
    std::uint64_t inode = 0;    //   published and before its name is removed
    bool older = false;         // a regular file was under the final name when last looked at
    std::uint64_t olderDevice = 0;  // its identity: the one file forgetCachedFile may open
    std::uint64_t olderInode = 0;
    int error = 0;              // error number of the last failed call on the file itself
};

// Whether outputs may pass 4 GiB (written as RF64): not in the browser, which cannot hold the
// page's outputs that large.
#if defined(__EMSCRIPTEN__)
inline constexpr bool kOutputsPastFourGiB = false;
#else
inline constexpr bool kOutputsPastFourGiB = true;
#endif

// One writer's place in an output: where its next write goes, how much of what it wrote is
// handed to the disk's writeback, and its own write error. Every writer of a file has its own, so
// writers on different threads share nothing but the file's identity.
struct OutputCursor {
    std::int64_t offset = 0;            // where the next write goes
    std::int64_t writebackStarted = 0;  // up to where the writeback has been started
    int error = 0;                      // error number of this writer's failed write
};

// A cursor that writes from offset on.
constexpr OutputCursor cursorAt(std::int64_t offset) { return {offset, offset, 0}; }

// Creates an unnamed file in the folder that name lies in (Linux's O_TMPFILE), which vanishes
// with the process unless linked. False, with error set, when it cannot; unsupported is then set
// when the system or its file system has no unnamed files, so a named file should be used instead.
bool createUnnamedOutput(const char* name, OutputFile& file, bool& unsupported);

// Creates name for writing only if nothing of that name exists; false, with error set, when it
// cannot, and exists set when that was the reason.
bool createNamedOutput(const char* name, OutputFile& file, bool& exists);

// True when the folder the file was created in can hold name's last part (its NAME_MAX, from
// fpathconf); false, with error set to ENAMETOOLONG, when it cannot. Always true on Windows,
// where the rename says so.
bool outputNameFits(OutputFile& file, const char* name);

// Gives the file the permission bits permissions filtered by the umask, as cp gives a copy, and
// no more than those of a regular file under finalName, which the output would replace, whose
// identity it records (older); false, with error set, when they cannot be set. Nothing on
// Windows.
bool limitOutputPermissions(OutputFile& file, std::uint32_t permissions, const char* finalName);

// Writes bytes to the file in full at the cursor, which moves past them; starts the disk's
// writeback of every 2 MiB as it fills, so that the flush at the end waits only for the tail.
// False, with the cursor's error set, when a write fails.
bool writeOutput(const OutputFile& file, OutputCursor& at, const void* data, std::size_t bytes);

// Starts the disk's writeback of whatever the cursor wrote since it last did, so that a part of
// the output that ends early does not leave its tail to the flush.
void startWriteback(const OutputFile& file, OutputCursor& at);

// Reserves room for bytes of the output from offset on, without changing its length (Linux's
// fallocate with FALLOC_FL_KEEP_SIZE), so that writing it costs less; only a hint, nothing
// elsewhere.
void reserveOutput(const OutputFile& output, std::int64_t offset, std::int64_t bytes);

// The block size of the output's file system where a kernel copy of whole blocks shares them
// with the source instead of copying them (Linux's XFS and btrfs, by fstatfs), a power of two;
// 0 elsewhere, and where it is not known.
std::int64_t outputBlockBytes(const OutputFile& output);

// How an in-kernel copy ended.
enum class KernelCopy {
    Done,     // every byte was copied
    NotHere,  // nothing was copied: the system cannot copy between these two files in the kernel
    Slower,   // nothing was copied: for this range a copy through a buffer is faster
    Stopped,  // the copy stopped short (an error, or the source ended): the rest is for a buffer
};

// Writes bytes of source, from its absolute offset, to the output at the cursor inside the kernel
// (Linux's copy_file_range, with explicit offsets on both sides), counting them for the writeback
// as they go; copied says how many arrived, and a failed call sets the cursor's error. Only where
// source and output offsets lie alike within a memory page: otherwise the kernel moves every page
// in two pieces, slower than a buffer (Slower). Where the kernel cannot copy between the two
// files (another file system, say), elsewhere, or with VEMOLOOP_KERNEL_COPY=0 in the environment
// (to measure the difference), NotHere: the caller copies through a buffer, with positional
// reads and writes.
KernelCopy copyInKernel(std::FILE* source, std::int64_t offset, const OutputFile& output, OutputCursor& at,
                        std::int64_t bytes, std::int64_t& copied);

// Returns once the file's data is on the disk (fdatasync; F_FULLFSYNC on macOS;
// FlushFileBuffers on Windows).
bool flushOutputToDisk(OutputFile& file);

// Gives an unnamed file the name, which must be free, in the folder opened at its creation; false, with error set, when it cannot,
// and exists set when the name was taken.
bool linkOutput(OutputFile& file, const char* name, bool& exists);

// True when name, in the file's folder, refers to the file that was created; async-signal-safe
// on POSIX.
bool isOurOutput(const OutputFile& file, const char* name);

// Drops from the cache the pages of name, in the file's folder, when it is still the regular file
// of one link that limitOutputPermissions found there, which a rename over it would free (Linux's
// POSIX_FADV_DONTNEED; nothing elsewhere), so that the rename has less to do. Only a hint: opens
// nothing but that very file, and changes nothing in it.
void forgetCachedFile(const OutputFile& file, const char* name);

// The identity of the folder the file was created in; false when it cannot be had (Windows).
bool outputFolderIdentity(const OutputFile& file, std::uint64_t& device, std::uint64_t& inode);

// Lists at most most entries of the folder the file was created in, through a descriptor of its
// own opened from the folder's (never by path), and removes each regular file among them for which
// isLeftover(name, context) holds. A folder that cannot be listed is passed over; nothing on
// Windows.
void removeLeftovers(const OutputFile& file, int most, bool (*isLeftover)(const char* name, void* context),
                     void* context);

// Closes the file's descriptor; its name, if any, stays. Safe to call twice.
bool closeOutput(OutputFile& file);

// Closes the folder's descriptor, syncing the folder first when sync is true so that a rename in
// it is durable (on Windows the rename was written through already). Safe to call twice.
bool closeOutputFolder(OutputFile& file, bool sync);

// Renames from over to, both in the file's folder, replacing a file there: on POSIX through the
// folder's descriptor opened at creation, so a path swapped meanwhile (a symlink put in the
// folder's place) changes nothing; written through to the disk on Windows.
bool replaceFile(const OutputFile& file, const char* from, const char* to, int& error);

// Removes name from the file's folder (through its descriptor on POSIX); async-signal-safe on
// POSIX, so an interrupt handler may call it.
bool removeFile(const OutputFile& file, const char* name);
