// SPDX-License-Identifier: MIT
// What the drivers of all three programs share: the arguments, the lines for settings and
// sources, one source rendered into its output, and the end of a run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "driver/driver.h"
#include "driver/settings.h"
#include "render/render.h"
#include "wav/source.h"

// The arguments after the program's name.
std::span<const char* const> argumentsOf(int argc, const char* const* argv);

// Prints the message of a failed range check other than the track's; returns false for
// BadTrack and Valid, whose lines are the caller's.
bool printRangeMessage(SettingsCheck check);

// After a settings message: the argument read as the pass count, when it was no number, and
// where to look, on standard error.
void printSettingsHints(const char* programName, SettingsCheck check, std::span<const char* const> arguments);

// The line on standard error after a failure line: the program, the file's name and the cause,
// the system's own text for error or, where no call failed (error 0), fallback.
void printCause(const char* programName, const char* name, int error, const char* fallback);

// The line for a source that cannot be rendered, and for an unreadable one its cause (error);
// nothing is created for it. formatText names the formats the program takes, as in
// "is not a <formatText> PCM WAV file".
void printSourceProblem(const char* programName, SourceProblem problem, const char* sourceName, int error,
                        const char* formatText);

// Prints the curves of --help, each number with its name, the default one marked.
void printCurveChoices(std::int32_t defaultPattern);

// Prints frames at rate as m:ss.mmm, to the nearest millisecond.
void printDuration(std::int64_t frames, std::int32_t rate);

// Prints the "Create" line, writes the render of input to a temporary output and puts it in place
// under outputName, unless the source (sourceFile, opened with stamp) changed meanwhile; closes
// the source; prints the line of any failure and its cause, sourceError then set when reading
// was the cause. True only when the output is complete and in place.
bool renderToOutput(const char* programName, const char* sourceName, std::FILE* sourceFile, const FileStamp& stamp,
                    int& sourceError, const char* outputName, const RenderInput& input,
                    std::span<std::int16_t> buffer);

// The exit status, raised to at least 1 when any line could not be written to standard output
// (which standard error then says).
int finishRun(const char* programName, int status);
