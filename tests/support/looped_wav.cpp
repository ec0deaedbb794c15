// SPDX-License-Identifier: MIT
// Generated WAV files with sampler loops, and the outputs wavloop must make of them.
#include "tests/support/looped_wav.h"

#include <cstdlib>
#include <utility>

#include "tests/support/reference.h"
#include "tools/wav_builder.h"

namespace {

// Generates WAV files with a sampler loop from a LoopedWavShape and computes the output wavloop
// must make of them. Both sides take their samples from dataOf, so the file and the expectation
// agree through the shape's seed. expectedLooped hands the shape's own loop to expectedLoopedWith,
// which has playOrder turn it into a list of frames and passes that on with the data and the
// format from referenceFormatOf. Tag chunks come last: withTags adds them to a finished output.
Bytes smplChunk(const LoopedWavShape& shape) {
    return wavChunk("smpl", smplBody(static_cast<std::uint32_t>(shape.rate), shape.loopStart, shape.loopEnd, shape.loopCount,
                                     shape.loopType));
}

}  // namespace

Bytes dataOf(const LoopedWavShape& shape) {
    // Counts container bits, not validBits: 24-bit stereo gives 2 * 24 / 8 = 6 bytes a frame.
    const std::int64_t frameBytes = shape.channels * shape.bits / 8;
    return patternBytes(shape.seed, static_cast<std::size_t>(shape.frames * frameBytes));
}

Bytes loopedWav(const LoopedWavShape& shape) {
    WavFormat format;
    format.formatTag = static_cast<std::uint32_t>(shape.formatTag);
    format.channels = static_cast<std::uint32_t>(shape.channels);
    format.rate = static_cast<std::uint32_t>(shape.rate);
    format.bits = static_cast<std::uint32_t>(shape.bits);
    format.subFormat = static_cast<std::uint32_t>(shape.subFormat);
    format.validBits = static_cast<std::uint32_t>(shape.validBits);
    format.channelMask = shape.mask;
    std::vector<Bytes> chunks = {wavChunk("fmt ", fmtBody(format))};
    // With SmplAt::None neither this push nor the one after the data happens, and the file has no
    // smpl chunk.
    if (shape.smpl == SmplAt::BeforeData) chunks.push_back(smplChunk(shape));
    chunks.insert(chunks.end(), shape.chunksBefore.begin(), shape.chunksBefore.end());
    chunks.push_back(wavChunk("data", dataOf(shape)));
    if (shape.smpl == SmplAt::AfterData) chunks.push_back(smplChunk(shape));
    chunks.insert(chunks.end(), shape.chunksAfter.begin(), shape.chunksAfter.end());
    return riffWave(chunks);
}

ReferenceFormat referenceFormatOf(const LoopedWavShape& shape) {
    const bool extensible = shape.formatTag == 0xfffe;
    ReferenceFormat format;
    format.channels = shape.channels;
    format.rate = shape.rate;
    format.bits = shape.bits;
    // subFormat and validBits count only for an extensible source: 24 bits with validBits 20 gives
    // 20, while validBits 0 or a plain format gives 24.
    format.isFloat = shape.formatTag == 3 || (extensible && shape.subFormat == 3);
    format.validBits = extensible && shape.validBits != 0 ? shape.validBits : shape.bits;
    // The source's mask, else the one libsndfile writes for the channel count.
    const std::uint32_t front = shape.channels == 1 ? 0x4u : 0x3u;
    const std::uint32_t libsndfile = shape.channels == 1   ? 0x4u
                                     : shape.channels == 2 ? 0x3u
                                     : shape.channels == 4 ? 0x33u
                                     : shape.channels == 6 ? 0x3fu
                                     : shape.channels == 8 ? 0xffu
                                                           : 0u;
    // Only all ones stands for a default, so an extensible mask of 0 stays 0. Six channels give
    // 0x3 when extensible with the default mask, but 0x3f in a plain format.
    format.mask = extensible ? (shape.mask != 0xffffffffu ? shape.mask : front) : libsndfile;
    return format;
}

Bytes expectedLooped(const LoopedWavShape& shape, int repeats, int fadeSeconds, int pattern) {
    return expectedLoopedWith(shape, shape.loopStart, shape.loopEnd, shape.loopType, repeats, fadeSeconds, pattern);
}

Bytes expectedLoopedWith(const LoopedWavShape& shape, std::int64_t first, std::int64_t last, std::uint32_t type,
                         int repeats, int fadeSeconds, int pattern) {
    // At 44100 Hz, fadeSeconds -10 appends 441000 frames and fades exactly those; 10 appends none
    // and fades the last 441000 of the passes. The widening to 64 bits comes before the
    // multiplication, so long fades cannot overflow an int.
    const std::int64_t appended = fadeSeconds < 0 ? -std::int64_t{fadeSeconds} * shape.rate : 0;
    const std::vector<std::int64_t> order = playOrder(type, first, last, repeats, appended);
    const std::int64_t fadeFrames = std::abs(std::int64_t{fadeSeconds}) * shape.rate;
    return expectedFromOrderOf(dataOf(shape), referenceFormatOf(shape), order, fadeFrames, pattern);
}

Bytes infoListChunk(const std::string& title, const std::string& artist) {
    Bytes body = {'I', 'N', 'F', 'O'};
    for (const auto& [id, text] : {std::pair{"INAM", title}, std::pair{"IART", artist}}) {
        Bytes value(text.begin(), text.end());
        // The NUL goes in before wavChunk measures the value, so the chunk's size counts it: "abc"
        // gives 4.
        value.push_back(0);
        appendBytes(body, wavChunk(id, value));
    }
    return wavChunk("LIST", body);
}

Bytes id3Chunk(const char* tag, std::size_t textBytes) {
    // TIT2: frame id, 32-bit size, two flag bytes, then encoding 0 (ISO-8859-1) and the text.
    const std::size_t frameBody = 1 + textBytes;
    Bytes body = {'I', 'D', '3', 3, 0, 0};
    // The tag's size: 28 bits, 7 in each byte.
    const std::size_t tagSize = 10 + frameBody;
    // The size leaves out the tag's own 10-byte header. For 200 text bytes, tagSize is 10 + 201 =
    // 211, written as 0, 0, 1, 83, since 128 + 83 = 211.
    for (int shift = 21; shift >= 0; shift -= 7) body.push_back(static_cast<std::uint8_t>((tagSize >> shift) & 0x7f));
    Bytes frame = {'T', 'I', 'T', '2', 0, 0, 0, 0, 0, 0};  // the size big-endian, then the flags
    // Unlike the tag's size, this one uses all 8 bits of each byte: 201 is written as 0, 0, 0,
    // 201.
    for (int k = 0; k < 4; ++k) frame[4 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(frameBody >> (24 - 8 * k));
    appendBytes(body, frame);
    body.push_back(0);  // the text's encoding
    for (std::size_t i = 0; i < textBytes; ++i) body.push_back(static_cast<std::uint8_t>('a' + i % 26));
    // The body is 21 + textBytes long, so an even textBytes gives a chunk of odd size.
    return wavChunk(tag, body);
}

Bytes withTags(Bytes output, const std::vector<Bytes>& tags) {
    std::uint32_t added = 0;
    for (const Bytes& tag : tags) {
        appendBytes(output, tag);
        added += static_cast<std::uint32_t>(tag.size());
    }
    // The RIFF size stands at offset 4 and must grow by the bytes appended: 1036 with one 20-byte
    // tag becomes 1056. The output was taken by value, so the caller's copy keeps its old size.
    putLe32(output.data() + 4, getLe32(output.data() + 4) + added);
    return output;
}
