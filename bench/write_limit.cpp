// SPDX-License-Identifier: MIT
// write-limit: writes BYTES bytes from memory to a new file NAME with the programs' own durability
// steps (an unnamed file where the system has them, room reserved, writeback started every 2 MiB,
// the data flushed, a unique name linked, renamed over NAME, the folder synced): the fastest a
// render of an output of that size could be on this disk, for the benchmark to divide by.
//   write-limit NAME BYTES
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/outputs.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: write-limit NAME BYTES\n");
        return 2;
    }
    const std::string name = argv[1];
    const long long total = std::strtoll(argv[2], nullptr, 10);
    if (total < 0) return 2;
    const std::string pending = name + ".write-limit";
    OutputFile out;
    bool unsupported = false;
    bool exists = false;
    const bool unnamed = createUnnamedOutput(name.c_str(), out, unsupported);
    if (!unnamed && !createNamedOutput(pending.c_str(), out, exists)) {
        std::fprintf(stderr, "write-limit: %s could not be created\n", pending.c_str());
        return 1;
    }
    reserveOutput(out, 0, total);
    std::vector<unsigned char> piece(std::size_t{1} << 18);
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>(i * 131u + 7u);
    OutputCursor cursor = cursorAt(0);
    for (long long done = 0; done < total;) {
        const auto length = static_cast<std::size_t>(total - done < static_cast<long long>(piece.size()) ? total - done : static_cast<long long>(piece.size()));
        if (!writeOutput(out, cursor, piece.data(), length)) return 1;
        done += static_cast<long long>(length);
    }
    startWriteback(out, cursor);
    bool ok = flushOutputToDisk(out);
    if (ok && unnamed) ok = linkOutput(out, pending.c_str(), exists);
    int error = 0;
    ok = ok && replaceFile(out, pending.c_str(), name.c_str(), error);
    ok = closeOutput(out) && ok;
    ok = closeOutputFolder(out, ok) && ok;
    if (!ok) std::fprintf(stderr, "write-limit: %s could not be written\n", name.c_str());
    return ok ? 0 : 1;
}
