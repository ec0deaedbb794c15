// SPDX-License-Identifier: MIT
// The source check: the WAV header walk and the positioned reads.
#include "wav/source.h"

#include <cstring>

#include "platform/platform.h"
#include "wav/format.h"
#include "wav/little_endian.h"

namespace {

// The KSDATAFORMAT_SUBTYPE_PCM GUID that WAVE_FORMAT_EXTENSIBLE names integer PCM with.
constexpr std::uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

bool isOurFormat(const std::uint8_t* fmt, std::uint32_t size) {
    if (size < 16) return false;
    const std::uint32_t tag = get16(fmt);
    if (tag == 0xfffe) {
        if (size < 40 || std::memcmp(fmt + 24, kPcmSubFormat, 16) != 0) return false;
    } else if (tag != 1) {
        return false;
    }
    return get16(fmt + 2) == kChannels && get32(fmt + 4) == kSampleRate && get16(fmt + 12) == kBytesPerFrame &&
           get16(fmt + 14) == 8 * kBytesPerSample;
}

}  // namespace

ReadResult readAt(std::FILE* file, std::int64_t offset, std::uint8_t* into, std::size_t bytes) {
    if (!seekTo(file, offset)) return ReadResult::Failed;
    const std::size_t got = std::fread(into, 1, bytes, file);
    if (got == bytes) return ReadResult::Ok;
    return std::ferror(file) ? ReadResult::Failed : ReadResult::Short;
}

WavLayout inspectWav(std::FILE* file, std::int64_t fileSize) {
    const WavLayout notWav{SourceProblem::NotPcmWav, 0, 0};
    std::uint8_t riff[12];
    switch (readAt(file, 0, riff, sizeof riff)) {
        case ReadResult::Failed: return {SourceProblem::Unreadable, 0, 0};
        case ReadResult::Short: return notWav;
        case ReadResult::Ok: break;
    }
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return notWav;

    bool formatSeen = false;
    // Each chunk: a tag, a 32-bit little-endian size, the body padded to an even length.
    for (std::int64_t at = 12; at + 8 <= fileSize;) {
        std::uint8_t head[8];
        if (readAt(file, at, head, sizeof head) != ReadResult::Ok) return {SourceProblem::Unreadable, 0, 0};
        const std::uint32_t size = get32(head + 4);
        const std::int64_t body = at + 8;
        if (std::memcmp(head, "fmt ", 4) == 0) {
            std::uint8_t fmt[40] = {};
            const std::uint32_t wanted = size < sizeof fmt ? size : static_cast<std::uint32_t>(sizeof fmt);
            if (body + wanted > fileSize) return notWav;
            if (readAt(file, body, fmt, wanted) != ReadResult::Ok) return {SourceProblem::Unreadable, 0, 0};
            if (!isOurFormat(fmt, size)) return notWav;
            formatSeen = true;
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!formatSeen) return notWav;
            const std::int64_t rest = fileSize - body;
            // Streaming writers leave 0 or 0xFFFFFFFF; a size past the end means the rest.
            const bool sizeUsable = size != 0 && size != 0xffffffffu && size <= rest;
            return {SourceProblem::None, body, sizeUsable ? static_cast<std::int64_t>(size) : rest};
        }
        at = body + size + (size & 1u);
    }
    return notWav;
}

SourceFile openSource(const char* name, std::int64_t dataStart, std::int64_t neededBytes) {
    OpenFailure failure = OpenFailure::None;
    std::FILE* file = openRegularFile(name, failure);
    if (file == nullptr) {
        return {failure == OpenFailure::Missing ? SourceProblem::Missing : SourceProblem::Unreadable, {nullptr, 0}};
    }
    // Every read is a header field or a whole chunk: stdio's buffer would only add a copy.
    static_cast<void>(std::setvbuf(file, nullptr, _IONBF, 0));
    const std::int64_t size = fileSize(file);
    WavLayout layout = size < 0 ? WavLayout{SourceProblem::Unreadable, 0, 0} : inspectWav(file, size);
    if (layout.problem == SourceProblem::None && layout.dataBytes < neededBytes) layout.problem = SourceProblem::TooShort;
    if (layout.problem != SourceProblem::None) {
        std::fclose(file);  // read-only: nothing to lose on close
        return {layout.problem, {nullptr, 0}};
    }
    return {SourceProblem::None, {file, layout.dataOffset - dataStart}};
}
