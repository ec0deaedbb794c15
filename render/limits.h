// SPDX-License-Identifier: MIT
// The ranges of a render's settings, shared by the command line's checks, its messages and the
// layout.
#pragma once

#include <cstdint>

inline constexpr std::int32_t kMaxPasses = 10;       // passes through the loop body: 1..kMaxPasses
inline constexpr std::int32_t kMaxFadeSeconds = 30;  // fade length: 0..kMaxFadeSeconds
