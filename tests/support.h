// Test helpers: the catalogues' numbers as published, stand-in sources, running the programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"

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

// Writes value little-endian into the 2 or 4 bytes at `at`.
void put16(Bytes& bytes, std::size_t at, std::uint32_t value);
void put32(Bytes& bytes, std::size_t at, std::uint32_t value);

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

// The exact output for a row and settings computed from the published numbers and the source
// bytes; fade samples via the curve definitions re-derived here.
Bytes expectedOutput(const Bytes& source, const PublishedRow& row, int repeats, int fadeSeconds, int pattern);

Bytes readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const Bytes& bytes);

// How a program ended: exit status (or -1 if killed, with the signal), and what it printed.
struct RunResult {
    int status;
    int signal;
    std::string out;
    std::string err;
};

// How the child is set up before it starts the program; negative numbers mean untouched.
struct RunLimits {
    long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
    long long openFileLimit = -1;  // RLIMIT_NOFILE
    int umask = -1;
    const char* locale = "C";      // LC_ALL: "C" gives the Shift-JIS names
    const char* stdoutFile = nullptr;  // standard output goes to this file instead of a pipe
    bool closeStdout = false;          // the pipe's reading end is closed at once
    int signalAfterCreate = 0;         // sent once the first "Create" line has been read
};

// Runs program with args in dir and waits for it.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& dir, const RunLimits& limits = {});

// Names of every entry in dir, sorted.
std::vector<std::string> listDir(const std::filesystem::path& dir);

// Reference gain of frame n of a D-frame fade, derived from the curve definitions.
double referenceGain(int pattern, std::int64_t n, std::int64_t D);

// Reference sample scaling: extended product truncated toward zero.
std::int16_t referenceScale(std::int16_t sample, double gain);
