// SPDX-License-Identifier: MIT
// The source check: the WAV header walk over a byte source.
#include "wav/source.h"

#include <cstring>

#include "wav/little_endian.h"

namespace {

// The KSDATAFORMAT_SUBTYPE_PCM GUID that WAVE_FORMAT_EXTENSIBLE names integer PCM with; the
// float one differs only in its first byte (3), as every sub-format of the family does.
constexpr std::uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// The ranges the catalogue programs check in this order, as they always have.
constexpr std::uint32_t kCatalogueMaxChannels = 2;
constexpr std::uint32_t kCatalogueMaxRate = 192000;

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

// The format of a fmt chunk body when it is 16-bit integer PCM within the catalogue's ranges;
// otherwise what is wrong with it.
bool readCatalogueFormat(const std::uint8_t* fmt, std::uint32_t size, AudioFormat& format, SourceReason& reason) {
    if (size < 16) {
        reason = {SourceDetail::FmtCutShort, 0};
        return false;
    }
    const std::uint32_t tag = get16(fmt);
    if (tag == 0xfffe) {
        if (size < 40 || std::memcmp(fmt + 24, kPcmSubFormat, 16) != 0) {
            reason = {SourceDetail::ExtensibleNotPcm, 0};
            return false;
        }
    } else if (tag != 1) {
        reason = {SourceDetail::FormatTag, tag};
        return false;
    }
    // Block align and byte rate follow from these; readers ignore wrong values there, so do we.
    const std::uint32_t bits = get16(fmt + 14);
    const std::uint32_t channels = get16(fmt + 2);
    const std::uint32_t rate = get32(fmt + 4);
    if (bits != 8 * kBytesPerSample) {
        reason = {SourceDetail::Bits, bits};
    } else if (channels < kMinChannels || channels > kCatalogueMaxChannels) {
        reason = {SourceDetail::Channels, channels};
    } else if (rate < kMinRate || rate > kCatalogueMaxRate) {
        reason = {SourceDetail::Rate, rate};
    } else {
        format = {static_cast<std::int32_t>(channels), static_cast<std::int32_t>(rate)};
        return true;
    }
    return false;
}

// The format of a fmt chunk body when it is one wavloop takes: tag 1 (integer PCM of 8, 16, 24
// or 32 bits), 3 (float of 32 or 64 bits) or extensible with either sub-format, its block align
// what channels and bits make; otherwise what is wrong with it.
bool readAnyFormat(const std::uint8_t* fmt, std::uint32_t size, AudioFormat& format, SourceReason& reason) {
    if (size < 16) {
        reason = {SourceDetail::FmtCutShort, 0};
        return false;
    }
    std::uint32_t tag = get16(fmt);
    const std::uint32_t bits = get16(fmt + 14);
    const bool extensible = tag == 0xfffe;
    std::uint32_t validBits = bits;
    std::uint32_t mask = 0;
    if (extensible) {
        if (size < 40) {
            reason = {SourceDetail::ExtensibleNotPcm, -1};
            return false;
        }
        const bool family = std::memcmp(fmt + 26, kPcmSubFormat + 2, 14) == 0;
        tag = family ? get16(fmt + 24) : 0;
        if (!family || (tag != 1 && tag != 3)) {
            reason = {SourceDetail::ExtensibleNotPcm, family ? static_cast<std::int64_t>(tag) : -1};
            return false;
        }
        validBits = get16(fmt + 18);
        mask = get32(fmt + 20);
    } else if (tag != 1 && tag != 3) {
        reason = {SourceDetail::FormatTag, tag};
        return false;
    }
    const std::uint32_t channels = get16(fmt + 2);
    const std::uint32_t rate = get32(fmt + 4);
    const std::uint32_t blockAlign = get16(fmt + 12);
    const bool isFloat = tag == 3;
    // Byte rate follows from the rest; readers ignore a wrong one there, so do we.
    if (isFloat && bits != 32 && bits != 64) {
        reason = {SourceDetail::FloatBits, bits};
    } else if (!isFloat && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        reason = {SourceDetail::Bits, bits};
    } else if (validBits < 1 || validBits > bits) {
        reason = {SourceDetail::ValidBits, validBits};
    } else if (channels < kMinChannels || channels > kMaxChannels) {
        reason = {SourceDetail::Channels, channels};
    } else if (rate < kMinRate || rate > kMaxRate) {
        reason = {SourceDetail::Rate, rate};
    } else if (blockAlign != channels * bits / 8) {
        reason = {SourceDetail::BlockAlign, blockAlign};
    } else {
        format = {static_cast<std::int32_t>(channels), static_cast<std::int32_t>(rate), static_cast<std::int32_t>(bits),
                  isFloat ? SampleKind::Float : SampleKind::Integer, static_cast<std::int32_t>(validBits), mask, extensible};
        return true;
    }
    return false;
}

// True for a chunk tag of four printable ASCII characters, as every writer names its chunks.
bool isChunkTag(const std::uint8_t* tag) {
    for (int i = 0; i < 4; ++i) {
        if (tag[i] < 0x20 || tag[i] > 0x7e) return false;
    }
    return true;
}

// The walk's window on the file: one block read at a time, so that a header and the small chunk
// body after it cost one read.
struct Window {
    const ByteSource& file;
    std::int64_t start = 0;
    std::size_t length = 0;
    std::uint8_t bytes[kWalkBlockBytes] = {};

    // The bytes at offset, within the file; nullptr with `read` set when a read ends early.
    const std::uint8_t* at(std::int64_t offset, std::size_t wanted, ReadResult& read, int& error) {
        read = ReadResult::Ok;
        if (offset >= start && offset + static_cast<std::int64_t>(wanted) <= start + static_cast<std::int64_t>(length)) {
            return bytes + (offset - start);
        }
        const std::int64_t rest = file.size - offset;
        if (rest < static_cast<std::int64_t>(wanted)) {
            read = ReadResult::Short;
            return nullptr;
        }
        const std::size_t block =
            rest < static_cast<std::int64_t>(kWalkBlockBytes) ? static_cast<std::size_t>(rest) : kWalkBlockBytes;
        read = readAt(file, offset, bytes, block, error);
        length = 0;
        if (read != ReadResult::Ok) return nullptr;
        start = offset;
        length = block;
        return bytes;
    }
};

// Reads the first loop of the smpl chunk whose body starts at body into the layout: hasLoop when
// it has one, else the reason.
ReadResult readLoop(Window& window, std::int64_t body, std::uint32_t size, WavLayout& layout, int& error) {
    layout.hasLoop = false;
    layout.reason = {SourceDetail::NoLoopRecord, 0};
    if (size < kSmplFirstLoopBytes) return ReadResult::Ok;
    ReadResult read = ReadResult::Ok;
    const std::uint8_t* smpl = window.at(body, kSmplFirstLoopBytes, read, error);
    if (read == ReadResult::Short) return ReadResult::Ok;  // the file ends inside the record
    if (smpl == nullptr) return read;
    layout.hasLoop = firstSmplLoop(smpl, kSmplFirstLoopBytes, size, layout.loop);
    if (layout.hasLoop) {
        const std::uint32_t type = firstSmplLoopType(smpl);
        const bool played = type <= kLastLoopType;
        layout.loop.type = played ? static_cast<LoopType>(type) : LoopType::Forward;
        layout.reason = {played ? SourceDetail::None : SourceDetail::LoopType, type};
        const std::uint32_t held = (size - 36) / 24;  // the records the chunk's size has room for
        const std::uint32_t count = smplLoopCount(smpl);
        layout.loopCount = count < held ? count : held;
    }
    return ReadResult::Ok;
}

}  // namespace

ByteSource bytesOf(const std::span<const std::uint8_t>& bytes) {
    return {static_cast<std::int64_t>(bytes.size()), readSpan, &bytes};
}

namespace {

// The 64-bit little-endian size at `at`, or -1 past what a file offset can be.
std::int64_t size64(const std::uint8_t* at) {
    const std::uint64_t value = get64(at);
    return value > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(value);
}

// Notes the chunk at `at` among the tags when it is one and the first of its kind: a LIST chunk of
// list type INFO, or an id3 chunk, lying whole within the file.
ReadResult noteTag(Window& window, std::int64_t at, const std::uint8_t* head, std::uint32_t size, bool (&seen)[2],
                   CarriedChunks& tags, int& error) {
    const bool isId3 = std::memcmp(head, "id3 ", 4) == 0 || std::memcmp(head, "ID3 ", 4) == 0;
    const bool isList = std::memcmp(head, "LIST", 4) == 0;
    const int kind = isList ? 0 : 1;
    if ((!isList && !isId3) || seen[kind] || at + 8 + size > window.file.size) return ReadResult::Ok;
    if (isList) {
        if (size < 4) return ReadResult::Ok;
        ReadResult read = ReadResult::Ok;
        const std::uint8_t* type = window.at(at + 8, 4, read, error);
        if (type == nullptr) return read;
        if (std::memcmp(type, "INFO", 4) != 0) return ReadResult::Ok;
    }
    seen[kind] = true;
    tags.chunks[static_cast<std::size_t>(tags.count++)] = {at, size};
    return ReadResult::Ok;
}

}  // namespace

WavLayout inspectWav(const ByteSource& file, bool findLoop) {
    const std::int64_t fileSize = file.size;
    const auto notWav = [](SourceDetail detail, std::int64_t value) {
        return WavLayout{SourceProblem::NotPcmWav, {}, 0, 0, false, {}, 0, {detail, value}};
    };
    WavLayout unreadable{SourceProblem::Unreadable, {}, 0, 0, false, {}};
    Window window{file};
    ReadResult read = ReadResult::Ok;
    const std::uint8_t* riff = window.at(0, 12, read, unreadable.error);
    if (read == ReadResult::Failed) return unreadable;
    const bool rf64 = riff != nullptr && (std::memcmp(riff, "RF64", 4) == 0 || std::memcmp(riff, "BW64", 4) == 0);
    if (riff == nullptr || (std::memcmp(riff, "RIFF", 4) != 0 && !rf64) || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return notWav(SourceDetail::NotRiffWave, 0);
    }
    // RF64 (EBU Tech 3306) and BW64: a ds64 chunk first, whose data size stands for a data chunk
    // size of 0xFFFFFFFF; its RIFF size, sample count and table are not needed.
    std::int64_t ds64Data = -1;
    if (rf64) {
        const std::uint8_t* ds64 = window.at(12, 8 + 28, read, unreadable.error);
        if (read == ReadResult::Failed) return unreadable;
        if (ds64 == nullptr || std::memcmp(ds64, "ds64", 4) != 0 || get32(ds64 + 4) < 28) {
            return notWav(SourceDetail::NoDs64, 0);
        }
        ds64Data = size64(ds64 + 8 + 8);
    }

    WavLayout layout = notWav(SourceDetail::NoData, 0);
    bool formatSeen = false;
    bool dataSeen = false;
    bool smplSeen = false;
    bool tagSeen[2] = {false, false};
    // The end of the walk past the data: the layout found, without a loop.
    const auto noLoopAfterData = [&layout] {
        if (layout.reason.detail == SourceDetail::NoData) layout.reason = {SourceDetail::NoSmpl, 0};
        return layout;
    };
    int chunks = 0;
    // Each chunk: a tag, a 32-bit little-endian size, the body padded to an even length.
    for (std::int64_t at = 12; at + 8 <= fileSize; ++chunks) {
        if (chunks == kMaxChunks) {
            if (dataSeen) return noLoopAfterData();
            return notWav(SourceDetail::TooManyChunks, kMaxChunks);
        }
        const std::uint8_t* head = window.at(at, 8, read, unreadable.error);
        if (head == nullptr) return dataSeen ? noLoopAfterData() : unreadable;
        if (!isChunkTag(head)) {
            if (dataSeen) return noLoopAfterData();
            return notWav(SourceDetail::BadChunkHeader, at);
        }
        const std::uint32_t size = get32(head + 4);
        const bool isSmpl = std::memcmp(head, "smpl", 4) == 0;
        const bool isFmt = std::memcmp(head, "fmt ", 4) == 0;
        const bool isData = std::memcmp(head, "data", 4) == 0;
        const std::int64_t body = at + 8;
        std::int64_t bodySize = size;
        // Before anything else that reads: a LIST chunk's type may move the window off head.
        if (findLoop && noteTag(window, at, head, size, tagSeen, layout.tags, unreadable.error) == ReadResult::Failed) {
            return unreadable;
        }
        if (dataSeen) {
            // Past the data only the loop and the tags are looked for; nothing there can spoil the data.
            if (isSmpl && !smplSeen) {
                smplSeen = true;
                if (readLoop(window, body, size, layout, unreadable.error) == ReadResult::Failed) return unreadable;
            }
            if (smplSeen && tagSeen[0] && tagSeen[1]) return layout;
        } else if (isFmt) {
            const std::uint32_t wanted = size < 40 ? size : 40;
            if (body + wanted > fileSize) return notWav(SourceDetail::FmtCutShort, 0);
            std::uint8_t fmt[40] = {};
            const std::uint8_t* inFile = window.at(body, wanted, read, unreadable.error);
            if (inFile == nullptr) return unreadable;
            std::memcpy(fmt, inFile, wanted);
            SourceReason reason;
            const bool known = findLoop ? readAnyFormat(fmt, size, layout.format, reason)
                                        : readCatalogueFormat(fmt, size, layout.format, reason);
            if (!known) return notWav(reason.detail, reason.value);
            formatSeen = true;
        } else if (findLoop && !smplSeen && isSmpl) {
            smplSeen = true;
            if (readLoop(window, body, size, layout, unreadable.error) == ReadResult::Failed) return unreadable;
        } else if (isData) {
            if (!formatSeen) return notWav(SourceDetail::DataBeforeFmt, 0);
            const std::int64_t rest = fileSize - body;
            if (rf64 && size == 0xffffffffu) bodySize = ds64Data;
            // Streaming writers leave 0 or 0xFFFFFFFF; a size past the end means the rest.
            const bool sizeUsable = bodySize > 0 && (rf64 || size != 0xffffffffu) && bodySize <= rest;
            layout.problem = SourceProblem::None;
            layout.dataOffset = body;
            layout.dataBytes = sizeUsable ? bodySize : rest;
            if (!smplSeen) layout.reason = {SourceDetail::NoSmpl, 0};
            if (!findLoop || !sizeUsable) return layout;
            dataSeen = true;
        }
        at = body + bodySize + (bodySize & 1);
    }
    return dataSeen ? noLoopAfterData() : layout;
}

CheckedSource checkSource(const ByteSource& source, const SourceNeeds& needs) {
    WavLayout layout = inspectWav(source, needs.looped);
    CheckedSource checked{layout.problem, layout.format, layout.dataOffset, 0, layout.loop, layout.error, layout.reason,
                          0, layout.tags};
    if (checked.problem != SourceProblem::None) return checked;
    checked.reason = {};
    checked.dataFrames = layout.dataBytes / bytesPerFrame(layout.format);
    if (needs.looped) checked.loopCount = layout.hasLoop ? layout.loopCount : 0;
    if (needs.looped && needs.loopGiven) {
        // The loop given stands in for the file's own, whatever that is or lacks.
        layout.hasLoop = true;
        layout.reason = {};
        layout.loop = {needs.givenLoop.startFrame, needs.givenLoop.endFrame, LoopType::Forward};
        checked.loop = layout.loop;
    }
    if (needs.looped) {
        if (!layout.hasLoop || layout.reason.detail == SourceDetail::LoopType) {
            checked.problem = SourceProblem::NoLoopPoints;
            checked.reason = layout.reason;
        } else if (layout.loop.startFrame > layout.loop.endFrame) {
            checked.problem = SourceProblem::NoLoopPoints;
            checked.reason = {SourceDetail::LoopReversed, 0};
        } else if (!loopFitsData(layout.loop, checked.dataFrames)) {
            checked.problem = SourceProblem::NoLoopPoints;
            checked.reason = {SourceDetail::LoopPastData, checked.dataFrames};
        }
    } else if (layout.format.channels != kCatalogueFormat.channels) {
        checked.problem = SourceProblem::NotPcmWav;
        checked.reason = {SourceDetail::Channels, layout.format.channels};
    } else if (layout.format.rate != kCatalogueFormat.rate) {
        checked.problem = SourceProblem::NotPcmWav;
        checked.reason = {SourceDetail::Rate, layout.format.rate};
    } else if (layout.dataBytes < needs.neededBytes) {
        checked.problem = SourceProblem::TooShort;
        checked.reason = {SourceDetail::DataShort, needs.neededBytes - layout.dataBytes};
    }
    return checked;
}
