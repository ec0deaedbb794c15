// SPDX-License-Identifier: MIT
// Test fixtures: the catalogues' numbers as published, generated sources, files and folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A catalogue row's loop points as published (relative to the data start of 44).
struct PublishedRow {
    std::int32_t loopStart;
    std::int32_t loopEnd;
};

inline constexpr std::int32_t kDataStart = 44;
extern const std::vector<PublishedRow> kVemoPublished;
extern const std::vector<PublishedRow> kKaluPublished;

using Bytes = std::vector<std::uint8_t>;

// A fresh directory, removed with its contents at scope end.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

// Bytes that differ at every 4-byte position and between seeds, so any misplaced byte shows.
Bytes patternBytes(std::uint32_t seed, std::size_t size);

// Joins the parts into one string (appending sidesteps a GCC 12 -Wrestrict false alarm).
template <typename... Parts>
std::string join(const Parts&... parts) {
    std::string text;
    ((text += parts), ...);
    return text;
}

// The canonical 44-byte header of a 16-bit stereo 44.1 kHz PCM WAV with dataBytes of data.
Bytes wavHeader(std::uint32_t dataBytes);

// Writes a stand-in source for a published row: a canonical header, then pattern bytes up to one
// second past the loop end. Returns its whole content.
Bytes writeStandIn(const std::filesystem::path& file, const PublishedRow& row, std::uint32_t seed);

Bytes readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const Bytes& bytes);

// Names of every entry in dir, sorted.
std::vector<std::string> listDir(const std::filesystem::path& dir);

// Names of the entries in dir that end in ".part", as the programs' temporary files do.
std::vector<std::string> temporaryFiles(const std::filesystem::path& dir);

// Makes a FIFO at fifo and a child process that opens it for writing, which blocks until a
// reader opens it; returns the child's pid once it waits there (or, where that cannot be seen,
// after a moment). The child ends itself after a minute at most.
int fifoWithWaitingWriter(const std::filesystem::path& fifo);

// True when the writer of fifoWithWaitingWriter still waits, a moment after whatever could have
// opened the FIFO.
bool writerStillWaits(int writer);
