// SPDX-License-Identifier: MIT
// A source WAV file, checked before anything is written for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/sources.h"
#include "wav/format.h"
#include "wav/loop_points.h"

// Why a source cannot be rendered, or None.
enum class SourceProblem {
    None,
    Missing,       // no such file (a dangling symlink too)
    Unreadable,    // not a regular file, or it cannot be opened or read
    NotPcmWav,     // not RIFF/WAVE with 16-bit integer PCM of a format taken here and a data chunk
    TooShort,      // the sample data ends before the bytes the track needs
    NoLoopPoints,  // no smpl loop record, or one that is reversed or reaches past the data
};

// How a positioned read ended.
enum class ReadResult { Ok, Short, Failed };

// Reads exactly bytes at an absolute offset: Short when the file ends first; Failed sets error to
// the system's error number.
ReadResult readAt(std::FILE* file, std::int64_t offset, std::uint8_t* into, std::size_t bytes, int& error);

// Where a WAV file's sample data lies and in which format, or why it has none usable.
struct WavLayout {
    SourceProblem problem;    // None, Unreadable, NotPcmWav
    AudioFormat format;       // 16-bit PCM, channels and rate within the ranges of format.h
    std::int64_t dataOffset;  // first byte of the sample data
    std::int64_t dataBytes;   // length of the sample data
    bool hasLoop;             // a smpl chunk with a loop record was found (only when asked)
    LoopPoints loop;          // its first loop, when hasLoop
    int error = 0;            // error number of the failed read, when Unreadable
};

// Walks the chunks of a file of fileSize bytes, from its start, up to the data chunk; with
// findLoop also the first smpl chunk, before the data or (where the data's size is known) after.
WavLayout inspectWav(std::FILE* file, std::int64_t fileSize, bool findLoop = false);

// An open source and the distance from where the caller's offsets place its sample data to where
// the file really has it (extra chunks before the data).
struct SourceStream {
    std::FILE* file;
    std::int64_t shift;  // added to every caller offset before seeking
};

// An opened and checked source; stream.file is open only when problem is None.
struct SourceFile {
    SourceProblem problem;
    SourceStream stream;
    FileStamp stamp;  // size and times when it was opened
    int error;        // error number of the failing call, when one failed
};

// Opens name, never a FIFO or a device, and checks that it is a 16-bit stereo 44.1 kHz PCM WAV file whose
// sample data holds at least neededBytes; closes it again on any problem. dataStart is where the
// caller's offsets expect the first sample byte; the stream's shift maps them onto the file.
SourceFile openSource(const char* name, std::int64_t dataStart, std::int64_t neededBytes);

// An opened and checked source with its own loop; stream.file is open only when problem is None.
struct LoopedSource {
    SourceProblem problem;
    SourceStream stream;      // offsets are the file's own (shift 0)
    AudioFormat format;
    std::int64_t dataOffset;  // first byte of the sample data
    std::int64_t dataFrames;  // whole frames in the sample data
    LoopPoints loop;          // within the data: start <= end < dataFrames
    FileStamp stamp;          // size and times when it was opened
    int error;                // error number of the failing call, when one failed
};

// Opens name, never a FIFO or a device, and checks that it is a 16-bit PCM WAV file of a format taken here
// with a usable smpl loop; closes it again on any problem.
LoopedSource openLoopedSource(const char* name);

// True when the open source file still has the size and times it had when opened (stamp), so
// everything read from it came from one version of the file; sets error when it cannot tell.
bool sourceUnchanged(std::FILE* file, const FileStamp& stamp, int& error);
