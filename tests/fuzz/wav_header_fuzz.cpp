// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary bytes as a source, fed from memory through the byte source, through
// the WAV header walk and the source checks, with and without the smpl loop. Any data it reports
// must lie inside the bytes after a format chunk, any loop inside the data, and any tag chunk
// inside the bytes and outside the data.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "wav/source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const ByteSource source = bytesOf(bytes);
    const auto fileSize = static_cast<std::int64_t>(size);
    // As the catalogue programs walk the chunks, and as wavloop does, looking for a loop as well.
    for (const bool findLoop : {false, true}) {
        const WavLayout layout = inspectWav(source, findLoop);
        if (layout.problem == SourceProblem::None) {
            // RIFF header, a fmt chunk of at least 16 bytes, the data chunk header.
            if (layout.dataOffset < 12 + 8 + 16 + 8) std::abort();
            if (layout.dataBytes < 0 || layout.dataOffset + layout.dataBytes > fileSize) std::abort();
            if (layout.hasLoop && !findLoop) std::abort();
            if (layout.tags.count < 0 || layout.tags.count > kMaxCarriedChunks || (layout.tags.count > 0 && !findLoop)) std::abort();
            for (int i = 0; i < layout.tags.count; ++i) {
                const CarriedChunk& tag = layout.tags.chunks[static_cast<std::size_t>(i)];
                const std::int64_t end = tag.offset + 8 + std::int64_t{tag.size};
                if (tag.offset < 12 || end > fileSize) std::abort();
                if (tag.offset < layout.dataOffset + layout.dataBytes && end > layout.dataOffset - 8) std::abort();
            }
        } else if (layout.problem != SourceProblem::NotPcmWav) {
            std::abort();  // memory never fails to read
        }
        const CheckedSource checked = checkSource(source, {findLoop, 0});
        if (checked.problem == SourceProblem::None) {
            const std::int64_t frameBytes = bytesPerFrame(checked.format);
            if (checked.dataOffset + checked.dataFrames * frameBytes > fileSize) std::abort();
            if (findLoop && (checked.loop.startFrame < 0 || checked.loop.startFrame > checked.loop.endFrame ||
                             checked.loop.endFrame >= checked.dataFrames)) {
                std::abort();
            }
        }
    }
    return 0;
}
