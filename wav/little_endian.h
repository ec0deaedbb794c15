// SPDX-License-Identifier: MIT
// Little-endian fields and samples, by shifts, whatever the host's byte order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// The 16-bit little-endian value at `at`.
inline std::uint32_t get16(const std::uint8_t* at) { return static_cast<std::uint32_t>(at[0] | (at[1] << 8)); }

// The 32-bit little-endian value at `at`.
inline std::uint32_t get32(const std::uint8_t* at) { return get16(at) | (get16(at + 2) << 16); }

// The 64-bit little-endian value at `at`.
inline std::uint64_t get64(const std::uint8_t* at) { return get32(at) | static_cast<std::uint64_t>(get32(at + 4)) << 32; }

// Writes the low 16 bits of value little-endian at `at`.
inline void put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Writes value little-endian at `at`.
inline void put32(std::uint8_t* at, std::uint32_t value) {
    put16(at, value & 0xffffu);
    put16(at + 2, value >> 16);
}

// Writes value little-endian at `at`.
inline void put64(std::uint8_t* at, std::uint64_t value) {
    put32(at, static_cast<std::uint32_t>(value & 0xffffffffu));
    put32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

// The signed 16-bit sample stored little-endian at `at`.
inline std::int16_t getSample(const std::uint8_t* at) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(get16(at))); }

// Stores sample little-endian at `at`.
inline void putSample(std::uint8_t* at, std::int16_t sample) { put16(at, static_cast<std::uint16_t>(sample)); }

// Turns count samples read from a file (little-endian bytes) into host order, in place; nothing
// to do on a little-endian host.
inline void samplesFromLittleEndian(std::int16_t* samples, std::size_t count) {
    if constexpr (std::endian::native != std::endian::little) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(samples);
        for (std::size_t i = 0; i < count; ++i) samples[i] = getSample(bytes + 2 * i);
    }
}

// Turns count host-order samples into little-endian bytes for a file, in place.
inline void samplesToLittleEndian(std::int16_t* samples, std::size_t count) {
    if constexpr (std::endian::native != std::endian::little) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(samples);
        for (std::size_t i = 0; i < count; ++i) {
            const std::int16_t sample = samples[i];
            putSample(bytes + 2 * i, sample);
        }
    }
}
