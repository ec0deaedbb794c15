// SPDX-License-Identifier: MIT
// The little the standard library cannot do portably: file kinds, outputs that are unnamed or
// uniquely named until complete, syncing to the disk, replacing renames, reads and writes at
// 64-bit offsets, threads, the name encoding and interrupt handling. Names are the bytes the program prints; on Windows they are
// UTF-8 and reach the file system as UTF-16. A failing call keeps its error number (errno, or
// GetLastError() on Windows) where its result says, so that a cause can be shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Why a source could not be opened.
enum class OpenFailure { None, Missing, Unreadable };

// True when output names should be UTF-8 (a UTF-8 locale, or for a locale that is not installed
// a name ending in UTF-8; macOS, Windows); false for the stored Shift-JIS bytes. Reads the locale
// once; call before printing any name.
bool namesAreUtf8();

// Makes the console show UTF-8 text (Windows); nothing elsewhere.
void prepareConsole();

// Opens a regular file for binary reading. Its kind is checked by name first, so a FIFO or a
// device is never opened, and once open it must still be that same regular file. On failure
// returns nullptr, says why and sets error.
std::FILE* openRegularFile(const char* name, OpenFailure& failure, int& error);

// What shows that a file was changed: its size, modification and status-change times.
struct FileStamp {
    std::int64_t size;
    std::int64_t modified;  // nanoseconds (100 ns units on Windows)
    std::int64_t changed;   // nanoseconds (100 ns units on Windows)
};

// The stamp of an open file; false, with error set, when it cannot be had.
bool stampOf(std::FILE* file, FileStamp& stamp, int& error);

// True when the two stamps are the same in every field.
bool sameStamp(const FileStamp& a, const FileStamp& b);

// Reads bytes at an absolute offset into into, got saying how many there were before the file's
// end; false, with error set, when a read fails. On POSIX it neither uses nor moves the stream's
// position (pread), so two threads may read one file at once; elsewhere it seeks and reads.
bool readFileAt(std::FILE* file, std::int64_t offset, void* into, std::size_t bytes, std::size_t& got, int& error);

// The system's own text for an error number kept above (strerror; on Windows the system message
// in UTF-8, without its closing period), written into text.
void describeError(int error, char* text, std::size_t size);

// An output file open for writing, through a plain descriptor (a HANDLE on Windows) and no
// buffer of its own, so that the kernel can copy into it too. Written by writeOutput at
// `written`; whatever else writes to it calls noteOutputWritten. A copy of it with its own
// `written` writes elsewhere in the same file, on another thread if need be.
struct OutputFile {
    std::intptr_t handle = -1;          // file descriptor, or the Windows HANDLE
    int folder = -1;                    // descriptor of the output's folder (POSIX), to create and sync in
    int fileSystem = -1;                // a second descriptor of the output, to sync its whole file
                                        //   system where the folder can be reached but not read (Linux)
    bool named = false;                 // created under a name, not unnamed
    std::uint64_t device = 0;           // identity of the file created, checked before it is
    std::uint64_t inode = 0;            //   published and before its name is removed
    std::int64_t written = 0;           // offset of the next write: bytes written so far
    std::int64_t writebackStarted = 0;  // bytes already handed to the disk's writeback
    int error = 0;                      // error number of the last failed call on this file
};

// Creates an unnamed file in the folder that name lies in (Linux's O_TMPFILE), which vanishes
// with the process unless linked. False, with error set, when it cannot; unsupported is then set
// when the system or its file system has no unnamed files, so a named file should be used instead.
bool createUnnamedOutput(const char* name, OutputFile& file, bool& unsupported);

// Creates name for writing only if nothing of that name exists; false, with error set, when it
// cannot, and exists set when that was the reason.
bool createNamedOutput(const char* name, OutputFile& file, bool& exists);

// Writes bytes to the file in full at offset `written`, which moves past them; starts the disk's
// writeback of every 2 MiB as it fills, so that the flush at the end waits only for the tail.
bool writeOutput(OutputFile& file, const void* data, std::size_t bytes);

// Starts the disk's writeback of whatever was written at this file's offsets since it last did,
// so that a part of the output that ends early does not leave its tail to the flush.
void startWriteback(OutputFile& file);

// Counts bytes that reached the file other than through writeOutput, for the writeback.
void noteOutputWritten(OutputFile& file, std::int64_t bytes);

// Reserves room for bytes more of the output past what it holds, without changing its length
// (Linux's fallocate with FALLOC_FL_KEEP_SIZE), so that writing it costs less; only a hint,
// nothing elsewhere.
void reserveOutput(OutputFile& output, std::int64_t bytes);

// How an in-kernel copy ended.
enum class KernelCopy {
    Done,     // every byte was copied
    NotHere,  // nothing was copied: the system cannot copy between these two files in the kernel
    Slower,   // nothing was copied: for this range a copy through a buffer is faster
    Stopped,  // the copy stopped short (an error, or the source ended): the rest is for a buffer
};

// Writes bytes of source, from its absolute offset, to the output at `written` inside the kernel (Linux's
// copy_file_range, else sendfile), counting them for the writeback as they go; copied says how
// many arrived. Only where source and output offsets lie alike within a memory page: otherwise
// the kernel moves every page in two pieces, slower than a buffer (Slower). Elsewhere, or with
// VEMOLOOP_KERNEL_COPY=0 in the environment (to measure the difference), always NotHere.
KernelCopy copyInKernel(std::FILE* source, std::int64_t offset, OutputFile& output, std::int64_t bytes,
                        std::int64_t& copied);

// Returns once the file's data is on the disk (fdatasync; F_FULLFSYNC on macOS;
// FlushFileBuffers on Windows).
bool flushOutputToDisk(OutputFile& file);

// Gives an unnamed file the name, which must be free; false, with error set, when it cannot,
// and exists set when the name was taken.
bool linkOutput(OutputFile& file, const char* name, bool& exists);

// True when name refers to the file that was created; async-signal-safe on POSIX.
bool isOurOutput(const OutputFile& file, const char* name);

// Work for runTogether: run(context).
struct Job {
    void (*run)(void*);
    void* context;
};

// The most jobs runTogether runs at once.
constexpr int kMaxJobs = 4;

// Runs count (0..kMaxJobs) jobs at once on threads of their own where the system has them and
// they can be started, else (or with VEMOLOOP_THREADS=1 in the environment, to measure the
// difference) one after the other; returns when all have.
void runTogether(const Job* jobs, int count);

// Drops from the cache the pages of name when it is a regular file of one link, which a rename
// over it would free (Linux's POSIX_FADV_DONTNEED; nothing elsewhere), so that the rename has
// less to do. Only a hint: opens nothing but that file, and changes nothing in it.
void forgetCachedFile(const char* name);

// Closes the file's descriptor; its name, if any, stays. Safe to call twice.
bool closeOutput(OutputFile& file);

// Closes the folder's descriptor, syncing the folder first when sync is true so that a rename in
// it is durable (on Windows the rename was written through already). Safe to call twice.
bool closeOutputFolder(OutputFile& file, bool sync);

// Renames from over to, replacing a file there (written through to the disk on Windows).
bool replaceFile(const char* from, const char* to, int& error);

// Removes a file; async-signal-safe on POSIX, so an interrupt handler may call it.
bool removeFile(const char* name);

// This process's id, for names unique to this run.
unsigned long processId();

// 32 bits that differ from run to run, for names unique to this run.
std::uint32_t randomBits();

// Has onInterrupt run, before the process ends by that signal, on every terminating signal that
// can be caught and means "stop" (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, ...; not
// the faults SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS), or on Ctrl-C, Ctrl-Break
// or closing the console on Windows. Ignores SIGPIPE and SIGXFSZ, so a closed pipe or a file-size
// limit shows as a failed write. A signal the process was started ignoring stays so.
void installSignalHandling(void (*onInterrupt)());

// Holds back the interrupts while an output is being created or published.
void holdInterrupts();

// Delivers any interrupt held back since holdInterrupts.
void releaseInterrupts();

// True when both names exist and are the same file, however spelt (links included).
bool sameExistingFile(const char* a, const char* b);

// The program's arguments as UTF-8: on Windows read again from the wide-character command line,
// so any file name dropped on the program arrives intact; elsewhere argv itself.
const char* const* argumentsInUtf8(int argc, char** argv);

// On Windows, when the console was created for this program alone (it was started from
// Explorer), asks for a key before the window closes, so its lines can be read; nothing
// elsewhere.
void keepOwnConsoleOpen();
