// SPDX-License-Identifier: MIT
// The built-in track tables: where each track's introduction and loop body lie in its source.
#pragma once

#include <cstdint>

// One track as stored: its source file, the byte offsets of its sample data and loop body, its
// output name.
struct TrackEntry {
    const char* sourceName;      // source WAV in the current directory
    std::int32_t dataStart;      // offset of the first sample byte in a canonical source
    std::int32_t loopStart;      // first byte of the loop body, counted from dataStart
    std::int32_t loopEnd;        // one past the loop body's last byte, counted from dataStart
    const char* outputName;      // rendered file name, Shift-JIS bytes
    const char* outputNameUtf8;  // the same name in UTF-8
};

// A fixed table of rows in track order; track t is rows[t - 1].
struct TrackCatalogue {
    const TrackEntry* rows;    // trackCount rows, static storage
    std::int32_t trackCount;   // number of rows
    const char* programName;   // the program that carries this catalogue
};

// A row's positions as absolute byte offsets in its source file.
struct TrackLayout {
    std::int64_t dataStart;  // first sample byte: the introduction's start
    std::int64_t loopStart;  // first byte of the loop body
    std::int64_t loopEnd;    // one past the loop body's last byte
};

// The absolute offsets of row.
constexpr TrackLayout absoluteLayout(const TrackEntry& row) {
    return {row.dataStart, std::int64_t{row.dataStart} + row.loopStart, std::int64_t{row.dataStart} + row.loopEnd};
}

// The 17-track catalogue of vemoloop.
extern const TrackCatalogue vemo;

// The 7-track catalogue of kaluloop.
extern const TrackCatalogue kalu;
