// SPDX-License-Identifier: MIT
// A source WAV file, checked before anything is written for its track.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Why a source cannot be rendered, or None.
enum class SourceProblem {
    None,
    Missing,     // no such file (a dangling symlink too)
    Unreadable,  // not a regular file, or it cannot be opened or read
    NotPcmWav,   // not RIFF/WAVE with 16-bit stereo 44100 Hz integer PCM and a data chunk
    TooShort,    // the sample data ends before the bytes the track needs
};

// How a positioned read ended.
enum class ReadResult { Ok, Short, Failed };

// Reads exactly bytes at an absolute offset: Short when the file ends first.
ReadResult readAt(std::FILE* file, std::int64_t offset, std::uint8_t* into, std::size_t bytes);

// Where a WAV file's sample data lies, or why it has none usable.
struct WavLayout {
    SourceProblem problem;   // None, Unreadable, NotPcmWav
    std::int64_t dataOffset; // first byte of the sample data
    std::int64_t dataBytes;  // length of the sample data
};

// Walks the chunks of a file of fileSize bytes, from its start, up to the data chunk.
WavLayout inspectWav(std::FILE* file, std::int64_t fileSize);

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
};

// Opens name without blocking and checks that it is a PCM WAV file whose sample data holds at
// least neededBytes; closes it again on any problem. dataStart is where the caller's offsets
// expect the first sample byte; the stream's shift maps them onto the file.
SourceFile openSource(const char* name, std::int64_t dataStart, std::int64_t neededBytes);
