// SPDX-License-Identifier: MIT
// Test fixtures: published numbers, generated sources, files and folders.
#include "tests/support/fixtures.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "tools/wav_builder.h"

namespace fs = std::filesystem;

const std::vector<PublishedRow> kVemoPublished = {
    {1058460, 10445460}, {3663360, 15341096}, {507088, 9789608},   {1215688, 15436956},
    {1021548, 15796112}, {7936500, 24667144}, {4152156, 18562632}, {731204, 19541592},
    {5184040, 20805540}, {3620520, 28737988}, {957764, 14877112},  {663980, 10434444},
    {5856672, 24841132}, {6324868, 27044176}, {788508, 22304704},  {1600876, 9910932},
    {958028, 18678404},
};

const std::vector<PublishedRow> kKaluPublished = {
    {1217280, 16545568}, {2858880, 15499264}, {1912480, 12287996}, {4222040, 24640140},
    {646696, 9926136},   {1404416, 22018560}, {5019648, 31686656},
};

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "looptest-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so path is taken from pattern only
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing; an exception leaving a
    // destructor would end the test run.
    fs::remove_all(path, ignored);
}

Bytes patternBytes(std::uint32_t seed, std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; i += 4) {
        // splitmix-style hash of the position: every word differs, and so does every seed
        std::uint64_t z = (static_cast<std::uint64_t>(seed) << 32) + i + 0x9e3779b97f4a7c15ULL;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        // The word's low four bytes, lowest first; a size of 6 takes four bytes from i = 0 and two
        // from i = 4. A longer buffer of the same seed begins with the same bytes.
        for (std::size_t k = 0; k < 4 && i + k < size; ++k) bytes[i + k] = static_cast<std::uint8_t>(z >> (8 * k));
    }
    return bytes;
}

Bytes wavHeader(std::uint32_t dataBytes) { return canonicalWavHeader(2, 44100, dataBytes); }

Bytes writeStandIn(const fs::path& file, const PublishedRow& row, std::uint32_t seed) {
    // For loopEnd 10445460 this is 10621904 bytes, of which the header declares 10621860 as data.
    Bytes bytes = patternBytes(seed, static_cast<std::size_t>(kDataStart + row.loopEnd + 176400));
    const Bytes header = wavHeader(static_cast<std::uint32_t>(bytes.size() - 44));
    std::copy(header.begin(), header.end(), bytes.begin());
    writeFile(file, bytes);
    return bytes;
}

Bytes readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives empty Bytes, not an exception; the polling of wchan below
    // relies on that.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<std::string> listDir(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> temporaryFiles(const fs::path& dir) {
    std::vector<std::string> names;
    for (const std::string& name : listDir(dir)) {
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) names.push_back(name);
    }
    return names;
}

int fifoWithWaitingWriter(const std::filesystem::path& fifo) {
    if (mkfifo(fifo.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + fifo.string());
    const pid_t writer = fork();
    if (writer == 0) {
        alarm(60);  // never outlives the test
        const int fd = open(fifo.c_str(), O_WRONLY);  // blocks until a reader opens the FIFO
        _exit(fd >= 0 ? 3 : 4);
    }
    const std::string wchan = "/proc/" + std::to_string(writer) + "/wchan";
    const std::string waiting = "wait_for_partner";
    // Waits for the child to block in open; if wchan never shows the expected text, the loop runs
    // out after 2000 tries and the pid is returned all the same.
    for (int tries = 0; tries < 2000 && readFile(wchan) != Bytes(waiting.begin(), waiting.end()); ++tries) usleep(1000);
    return writer;
}

bool writerStillWaits(int writer) {
    usleep(50000);  // time for a released writer to end
    int status = 0;
    // With WNOHANG, 0 means the child is still running. Once it has ended, this call reaps it, and
    // later calls give false as well.
    return waitpid(writer, &status, WNOHANG) == 0;
}
