// The built-in track table: where each track's intro and loop body lie in its source.
#pragma once

#include <cstdint>

// One track: its source file, the byte offsets of its sample data and loop body, its output name.
struct TrackEntry {
    const char* sourceName;      // source WAV in the current directory
    std::int32_t dataStart;      // offset of the first sample byte in a canonical source
    std::int32_t loopStart;      // first byte of the loop body; relative to dataStart until normalised
    std::int32_t loopEnd;        // one past the loop body's last byte; relative until normalised
    const char* outputName;      // rendered file name, Shift-JIS bytes
    const char* outputNameUtf8;  // the same name in UTF-8
};

// A fixed table of rows in track order; track t is rows[t - 1].
struct TrackCatalogue {
    TrackEntry* rows;          // trackCount rows, static storage
    std::int32_t trackCount;   // number of rows
    const char* programName;   // the program that carries this catalogue
};

// Turns every row's loop points into absolute file offsets; must run exactly once per run.
void normalizeCatalogue(const TrackCatalogue& catalogue);

// The 17-track catalogue of vemoloop, as stored (not yet normalised).
extern const TrackCatalogue vemo;

// The 7-track catalogue of kaluloop, as stored (not yet normalised).
extern const TrackCatalogue kalu;
