// SPDX-License-Identifier: MIT
// The source check: the WAV header walk and the positioned reads.
#include "wav/source.h"

#include <cstring>

#include "platform/sources.h"
#include "wav/little_endian.h"

namespace {

// The KSDATAFORMAT_SUBTYPE_PCM GUID that WAVE_FORMAT_EXTENSIBLE names integer PCM with.
constexpr std::uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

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
ReadResult readLoop(std::FILE* file, std::int64_t fileSize, std::int64_t body, std::uint32_t size, bool& hasLoop,
                    LoopPoints& loop, int& error) {
    std::uint8_t smpl[kSmplFirstLoopBytes] = {};
    hasLoop = false;
    if (size < sizeof smpl || body + static_cast<std::int64_t>(sizeof smpl) > fileSize) return ReadResult::Ok;
    const ReadResult read = readAt(file, body, smpl, sizeof smpl, error);
    if (read == ReadResult::Ok) hasLoop = firstSmplLoop(smpl, sizeof smpl, size, loop);
    return read;
}

// Opens name for reading, never a FIFO or a device, or says why it cannot be read; stamp says
// what it was like then.
std::FILE* openForReading(const char* name, SourceProblem& problem, FileStamp& stamp, int& error) {
    OpenFailure failure = OpenFailure::None;
    std::FILE* file = openRegularFile(name, failure, error);
    if (file == nullptr) {
        problem = failure == OpenFailure::Missing ? SourceProblem::Missing : SourceProblem::Unreadable;
        return nullptr;
    }
    // Every read is a header field or a whole chunk: stdio's buffer would only add a copy.
    static_cast<void>(std::setvbuf(file, nullptr, _IONBF, 0));
    problem = stampOf(file, stamp, error) ? SourceProblem::None : SourceProblem::Unreadable;
    return file;
}

}  // namespace

ReadResult readAt(std::FILE* file, std::int64_t offset, std::uint8_t* into, std::size_t bytes, int& error) {
    std::size_t got = 0;
    if (!readFileAt(file, offset, into, bytes, got, error)) return ReadResult::Failed;
    return got == bytes ? ReadResult::Ok : ReadResult::Short;
}

WavLayout inspectWav(std::FILE* file, std::int64_t fileSize, bool findLoop) {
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

SourceFile openSource(const char* name, std::int64_t dataStart, std::int64_t neededBytes) {
    SourceFile source{SourceProblem::None, {nullptr, 0}, {}, 0};
    std::FILE* file = openForReading(name, source.problem, source.stamp, source.error);
    if (file == nullptr) return source;
    WavLayout layout = source.problem != SourceProblem::None ? WavLayout{source.problem, {}, 0, 0, false, {}}
                                                             : inspectWav(file, source.stamp.size);
    if (layout.problem == SourceProblem::None && layout.format != kCatalogueFormat) layout.problem = SourceProblem::NotPcmWav;
    if (layout.problem == SourceProblem::None && layout.dataBytes < neededBytes) layout.problem = SourceProblem::TooShort;
    source.problem = layout.problem;
    if (source.problem == SourceProblem::Unreadable && layout.error != 0) source.error = layout.error;
    if (source.problem != SourceProblem::None) {
        std::fclose(file);  // read-only: nothing to lose on close
        return source;
    }
    source.stream = {file, layout.dataOffset - dataStart};
    return source;
}

LoopedSource openLoopedSource(const char* name) {
    LoopedSource source{SourceProblem::None, {nullptr, 0}, {}, 0, 0, {}, {}, 0};
    std::FILE* file = openForReading(name, source.problem, source.stamp, source.error);
    if (file == nullptr) return source;
    WavLayout layout = source.problem != SourceProblem::None ? WavLayout{source.problem, {}, 0, 0, false, {}}
                                                             : inspectWav(file, source.stamp.size, true);
    std::int64_t frames = 0;
    if (layout.problem == SourceProblem::None) {
        frames = layout.dataBytes / bytesPerFrame(layout.format);
        if (!layout.hasLoop || !loopFitsData(layout.loop, frames)) layout.problem = SourceProblem::NoLoopPoints;
    }
    source.problem = layout.problem;
    if (source.problem == SourceProblem::Unreadable && layout.error != 0) source.error = layout.error;
    if (source.problem != SourceProblem::None) {
        std::fclose(file);  // read-only: nothing to lose on close
        return source;
    }
    source.stream = {file, 0};
    source.format = layout.format;
    source.dataOffset = layout.dataOffset;
    source.dataFrames = frames;
    source.loop = layout.loop;
    return source;
}

bool sourceUnchanged(std::FILE* file, const FileStamp& stamp, int& error) {
    FileStamp now{};
    return stampOf(file, now, error) && sameStamp(now, stamp);
}
