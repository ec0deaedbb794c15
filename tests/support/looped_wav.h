// SPDX-License-Identifier: MIT
// Test fixtures for wavloop: small WAV files of any format with a sampler loop, and the exact
// output wavloop must make of them, computed here from the definitions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/reference.h"

// Where a fixture's smpl chunk stands.
enum class SmplAt { None, BeforeData, AfterData };

// One generated source: its format, its frames, and the loop record it carries.
struct LoopedWavShape {
    int channels = 2;
    int rate = 44100;
    int bits = 16;
    int formatTag = 1;            // 1 integer PCM, 3 float, 0xfffe extensible
    int subFormat = 1;            // extensible: 1 integer PCM, 3 float
    int validBits = 0;            // extensible: 0 for bits
    std::uint32_t mask = 0xffffffffu;  // extensible: all ones for the front channels' (4 mono, 3 else)
    std::int64_t frames = 0;      // frames in the data chunk
    SmplAt smpl = SmplAt::AfterData;
    std::uint32_t loopStart = 0;  // the first loop record's start and end frames, end included
    std::uint32_t loopEnd = 0;
    std::uint32_t loopCount = 1;  // the smpl chunk's loop count; 0 writes no record
    std::uint32_t loopType = 0;   // the first record's type: 0 forward, 1 alternating, 2 backward
    std::uint32_t seed = 1;
    std::vector<Bytes> chunksBefore;  // whole chunks between the fmt (and smpl) chunk and the data
    std::vector<Bytes> chunksAfter;   // whole chunks after the data (and smpl) chunk
};

// The whole file: RIFF/WAVE, fmt, the data (pattern bytes) and the smpl chunk where asked, with
// chunksBefore and chunksAfter around the data.
Bytes loopedWav(const LoopedWavShape& shape);

// The sample bytes of that file's data chunk.
Bytes dataOf(const LoopedWavShape& shape);

// A LIST chunk of list type INFO with the title (INAM) and artist (IART), each NUL-terminated and
// padded to an even length.
Bytes infoListChunk(const std::string& title, const std::string& artist);

// An id3 chunk ("id3 " or "ID3 ") holding an ID3v2.3 tag with one title frame (TIT2) whose text
// has textBytes bytes, so that its size can be odd.
Bytes id3Chunk(const char* tag, std::size_t textBytes);

// The expected output carrying tags (whole chunks, pad bytes included) after its samples:
// output's RIFF size counts them too.
Bytes withTags(Bytes output, const std::vector<Bytes>& tags);

// The format shape's output has, as the reference writes it.
ReferenceFormat referenceFormatOf(const LoopedWavShape& shape);

// The exact output for shape's file and settings: the header of the source's format,
// introduction, passes, appended part, and the fade of the last |fadeSeconds| x rate frames;
// the passes and the appended part played as the first record's type says (playOrder).
Bytes expectedLooped(const LoopedWavShape& shape, int repeats, int fadeSeconds, int pattern);

// The same for a loop from frame first to frame last included of the given type, whatever the
// file's smpl chunk says (as --loop gives it).
Bytes expectedLoopedWith(const LoopedWavShape& shape, std::int64_t first, std::int64_t last, std::uint32_t type,
                         int repeats, int fadeSeconds, int pattern);
