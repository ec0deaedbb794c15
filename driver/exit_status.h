// SPDX-License-Identifier: MIT
// The exit statuses of every program, the same for the catalogue runs and wavloop.
#pragma once

inline constexpr int kExitComplete = 0;         // every selected track or file was rendered completely
inline constexpr int kExitIncomplete = 1;       // at least one was not
inline constexpr int kExitInvalidSettings = 2;  // the command line was rejected; no file touched
