// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary bytes as a source file through the WAV header check, with and
// without the smpl loop. It must never read outside the file, and any data it reports must lie
// inside the file after a format chunk.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "wav/source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;  // fmemopen refuses an empty buffer; the empty file is a unit test
    std::vector<std::uint8_t> copy(data, data + size);
    std::FILE* file = fmemopen(copy.data(), size, "rb");
    if (file == nullptr) return 0;
    const auto fileSize = static_cast<std::int64_t>(size);
    // As the catalogue programs walk the chunks, and as wavloop does, looking for a loop as well.
    for (const bool findLoop : {false, true}) {
        const WavLayout layout = inspectWav(file, fileSize, findLoop);
        if (layout.problem == SourceProblem::None) {
            // RIFF header, a fmt chunk of at least 16 bytes, the data chunk header.
            if (layout.dataOffset < 12 + 8 + 16 + 8) std::abort();
            if (layout.dataBytes < 0 || layout.dataOffset + layout.dataBytes > fileSize) std::abort();
            if (layout.hasLoop && !findLoop) std::abort();
        } else if (layout.problem != SourceProblem::NotPcmWav && layout.problem != SourceProblem::Unreadable) {
            std::abort();
        }
    }
    std::fclose(file);
    return 0;
}
