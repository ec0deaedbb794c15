// SPDX-License-Identifier: MIT
// write-limit: writes BYTES bytes from memory to a new file NAME with the programs' own durability
// steps (an unnamed file where the system has them, room reserved, writeback started every 2 MiB,
// the data flushed, a unique name linked, renamed over NAME, the folder synced): the fastest a
// render of an output of that size could be on this disk, for the benchmark to divide by. Given
// several files, it writes them all first and then flushes, links, renames and syncs each in
// turn: the fastest a batch of renders of those sizes could be.
//   write-limit NAME BYTES [NAME BYTES]...
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/outputs.h"

namespace {

// One file of the run: its name, its size and its output while it is open.
struct Target {
    std::string name;
    long long bytes;
    std::string pending;
    OutputFile out;
    bool unnamed = false;
};

bool write(Target& target, const std::vector<unsigned char>& piece) {
    bool unsupported = false;
    bool exists = false;
    target.pending = target.name + ".write-limit";
    target.unnamed = createUnnamedOutput(target.name.c_str(), target.out, unsupported);
    if (!target.unnamed && !createNamedOutput(target.pending.c_str(), target.out, exists)) {
        std::fprintf(stderr, "write-limit: %s could not be created\n", target.pending.c_str());
        return false;
    }
    reserveOutput(target.out, 0, target.bytes);
    OutputCursor cursor = cursorAt(0);
    for (long long done = 0; done < target.bytes;) {
        const long long rest = target.bytes - done;
        const auto length = static_cast<std::size_t>(rest < static_cast<long long>(piece.size()) ? rest : static_cast<long long>(piece.size()));
        if (!writeOutput(target.out, cursor, piece.data(), length)) return false;
        done += static_cast<long long>(length);
    }
    startWriteback(target.out, cursor);
    return true;
}

bool publish(Target& target) {
    bool exists = false;
    bool ok = flushOutputToDisk(target.out);
    if (ok && target.unnamed) ok = linkOutput(target.out, target.pending.c_str(), exists);
    int error = 0;
    ok = ok && replaceFile(target.out, target.pending.c_str(), target.name.c_str(), error);
    ok = closeOutput(target.out) && ok;
    ok = closeOutputFolder(target.out, ok) && ok;
    if (!ok) std::fprintf(stderr, "write-limit: %s could not be written\n", target.name.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 != 1) {
        std::fprintf(stderr, "usage: write-limit NAME BYTES [NAME BYTES]...\n");
        return 2;
    }
    std::vector<Target> targets;
    for (int i = 1; i + 1 < argc; i += 2) {
        const long long bytes = std::strtoll(argv[i + 1], nullptr, 10);
        if (bytes < 0) return 2;
        targets.push_back({argv[i], bytes, {}, {}, false});
    }
    std::vector<unsigned char> piece(std::size_t{1} << 18);
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>(i * 131u + 7u);
    for (Target& target : targets) {
        if (!write(target, piece)) return 1;
    }
    bool ok = true;
    for (Target& target : targets) ok = publish(target) && ok;
    return ok ? 0 : 1;
}
