// SPDX-License-Identifier: MIT
// Test fixtures for wavloop: small WAV files of any format with a sampler loop, and the exact
// output wavloop must make of them, computed here from the definitions.
#pragma once

#include <cstdint>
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
};

// The whole file: RIFF/WAVE, fmt, the data (pattern bytes) and the smpl chunk where asked.
Bytes loopedWav(const LoopedWavShape& shape);

// The sample bytes of that file's data chunk.
Bytes dataOf(const LoopedWavShape& shape);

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
