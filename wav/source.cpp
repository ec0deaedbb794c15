// SPDX-License-Identifier: MIT
// The source check: the WAV header walk over a byte source.
#include "wav/source.h"

#include <cstring>

#include "wav/little_endian.h"

namespace {

// The KSDATAFORMAT_SUBTYPE_PCM GUID that WAVE_FORMAT_EXTENSIBLE names integer PCM with.
constexpr std::uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// Reads exactly bytes at offset from the source.
ReadResult readAt(const ByteSource& source, std::int64_t offset, std::uint8_t* into, std::size_t bytes, int& error) {
    return source.read(source.context, offset, into, bytes, error);
}

ReadResult readSpan(const void* context, std::int64_t offset, std::uint8_t* into, std::size_t bytes, int&) {
    const auto& span = *static_cast<const std::span<const std::uint8_t>*>(context);
    const auto size = static_cast<std::int64_t>(span.size());
    if (offset < 0 || offset > size) return ReadResult::Short;
    const auto available = static_cast<std::size_t>(size - offset);
    const std::size_t got = bytes < available ? bytes : available;
    if (got > 0) std::memcpy(into, span.data() + offset, got);  // an empty span may have no data at all
    return got == bytes ? ReadResult::Ok : ReadResult::Short;
}

// The format of a fmt chunk body when it is 16-bit integer PCM within the ranges taken here.
bool readFormat(const std::uint8_t* fmt, std::uint32_t size, AudioFormat& format) {
    if (size < 16) return false;
    const std::uint32_t tag = get16(fmt);
    if (tag == 0xfffe) {
        if (size < 40 || std::memcmp(fmt + 24, kPcmSubFormat, 16) != 0) return false;
    } else if (tag != 1) {
        return false;
    }
    const std::uint32_t channels = get16(fmt + 2);
    const std::uint32_t rate = get32(fmt + 4);
    if (channels < kMinChannels || channels > kMaxChannels || rate < kMinRate || rate > kMaxRate) return false;
    format = {static_cast<std::int32_t>(channels), static_cast<std::int32_t>(rate)};
    // Block align and byte rate follow from these; readers ignore wrong values there, so do we.
    return get16(fmt + 14) == 8 * kBytesPerSample;
}

// Reads the first loop of the smpl chunk whose body starts at body; false when it has none.
ReadResult readLoop(const ByteSource& file, std::int64_t fileSize, std::int64_t body, std::uint32_t size, bool& hasLoop,
                    LoopPoints& loop, int& error) {
    std::uint8_t smpl[kSmplFirstLoopBytes] = {};
    hasLoop = false;
    if (size < sizeof smpl || body + static_cast<std::int64_t>(sizeof smpl) > fileSize) return ReadResult::Ok;
    const ReadResult read = readAt(file, body, smpl, sizeof smpl, error);
    if (read == ReadResult::Ok) hasLoop = firstSmplLoop(smpl, sizeof smpl, size, loop);
    return read;
}

}  // namespace

ByteSource bytesOf(const std::span<const std::uint8_t>& bytes) {
    return {static_cast<std::int64_t>(bytes.size()), readSpan, &bytes};
}

WavLayout inspectWav(const ByteSource& file, bool findLoop) {
    const std::int64_t fileSize = file.size;
    const WavLayout notWav{SourceProblem::NotPcmWav, {}, 0, 0, false, {}};
    WavLayout unreadable{SourceProblem::Unreadable, {}, 0, 0, false, {}};
    std::uint8_t riff[12];
    switch (readAt(file, 0, riff, sizeof riff, unreadable.error)) {
        case ReadResult::Failed: return unreadable;
        case ReadResult::Short: return notWav;
        case ReadResult::Ok: break;
    }
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return notWav;

    WavLayout layout = notWav;
    bool formatSeen = false;
    bool dataSeen = false;
    bool smplSeen = false;
    // Each chunk: a tag, a 32-bit little-endian size, the body padded to an even length.
    for (std::int64_t at = 12; at + 8 <= fileSize;) {
        std::uint8_t head[8];
        if (readAt(file, at, head, sizeof head, unreadable.error) != ReadResult::Ok) return dataSeen ? layout : unreadable;
        const std::uint32_t size = get32(head + 4);
        const std::int64_t body = at + 8;
        if (dataSeen) {
            // Past the data only the loop is looked for; nothing there can spoil the data.
            if (std::memcmp(head, "smpl", 4) == 0) {
                if (readLoop(file, fileSize, body, size, layout.hasLoop, layout.loop, unreadable.error) ==
                    ReadResult::Failed) {
                    return unreadable;
                }
                return layout;
            }
        } else if (std::memcmp(head, "fmt ", 4) == 0) {
            std::uint8_t fmt[40] = {};
            const std::uint32_t wanted = size < sizeof fmt ? size : static_cast<std::uint32_t>(sizeof fmt);
            if (body + wanted > fileSize) return notWav;
            if (readAt(file, body, fmt, wanted, unreadable.error) != ReadResult::Ok) return unreadable;
            if (!readFormat(fmt, size, layout.format)) return notWav;
            formatSeen = true;
        } else if (findLoop && !smplSeen && std::memcmp(head, "smpl", 4) == 0) {
            smplSeen = true;
            if (readLoop(file, fileSize, body, size, layout.hasLoop, layout.loop, unreadable.error) == ReadResult::Failed) {
                return unreadable;
            }
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!formatSeen) return notWav;
            const std::int64_t rest = fileSize - body;
            // Streaming writers leave 0 or 0xFFFFFFFF; a size past the end means the rest.
            const bool sizeUsable = size != 0 && size != 0xffffffffu && size <= rest;
            layout.problem = SourceProblem::None;
            layout.dataOffset = body;
            layout.dataBytes = sizeUsable ? static_cast<std::int64_t>(size) : rest;
            if (!findLoop || smplSeen || !sizeUsable) return layout;
            dataSeen = true;
        }
        at = body + size + (size & 1u);
    }
    return layout;
}

CheckedSource checkSource(const ByteSource& source, const SourceNeeds& needs) {
    WavLayout layout = inspectWav(source, needs.looped);
    CheckedSource checked{layout.problem, layout.format, layout.dataOffset, 0, layout.loop, layout.error};
    if (checked.problem != SourceProblem::None) return checked;
    checked.dataFrames = layout.dataBytes / bytesPerFrame(layout.format);
    if (needs.looped) {
        if (!layout.hasLoop || !loopFitsData(layout.loop, checked.dataFrames)) checked.problem = SourceProblem::NoLoopPoints;
    } else if (layout.format != kCatalogueFormat) {
        checked.problem = SourceProblem::NotPcmWav;
    } else if (layout.dataBytes < needs.neededBytes) {
        checked.problem = SourceProblem::TooShort;
    }
    return checked;
}
