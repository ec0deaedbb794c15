// SPDX-License-Identifier: MIT
// Every line the programs print, on standard output and standard error, and the end of a run.
#pragma once

#include <cstdint>
#include <span>

#include "catalogue/catalogue.h"
#include "driver/settings.h"
#include "render/plan.h"
#include "wav/source.h"

// The name a track's output gets on this system, printed exactly as written.
const char* outputNameOf(const TrackEntry& row);

// The usage text of a catalogue program, for --help.
void printCatalogueUsage(const TrackCatalogue& catalogue);

// wavloop's usage text, for --help.
void printWavloopUsage();

// The lines of --version: the program and its version, the copyright, the licence.
void printVersion(const char* programName);

// One row per track: number, source, introduction and loop lengths, title.
void printTrackList(const TrackCatalogue& catalogue);

// wavloop's --list line of a usable file: its format, introduction and loop (its length and type,
// whether --loop gave it), and how many loop records the file holds.
void printFileSummary(const char* name, AudioFormat format, LoopPoints loop, std::uint32_t loopCount, bool given);

// The message of a failed check and the hints after it; trackCount 0 for wavloop, which takes
// no track number.
void printSettingsRefusal(const char* programName, SettingsCheck check, std::int32_t trackCount,
                          std::span<const char* const> arguments);

// The refusal of an argument that starts with "-" and is no option, and the hint.
void printUnknownOption(const char* programName, const char* argument);

// wavloop's refusal of an output folder that is not an existing folder (folder nullptr: the
// option named none), and the hint.
void printOutputFolderRefusal(const char* folder);

// wavloop's refusal of a --loop that is not START-END, and the hint.
void printLoopOptionRefusal();

// wavloop's line for a file named that is one of its outputs, with no loop: it is not rendered.
void printPassedOver(const char* name);

// wavloop's refusal of a command line that names no file.
void printNoFileNamed(std::span<const char* const> arguments);

// The settings line that starts a catalogue run.
void printCatalogueSettings(const RenderSettings& settings);

// The settings line that starts a wavloop run.
void printWavloopSettings(const RenderSettings& settings);

// The line on standard error after a failure line: the program, the file's name and the cause,
// the system's own text for error or, where no call failed (error 0), fallback.
void printCause(const char* programName, const char* name, int error, const char* fallback);

// The line for a source that cannot be rendered, then on standard error its cause: the system's
// text for an unreadable one, what is wrong with its contents otherwise; nothing is created for
// it. formatText names the formats the program takes, as in "is not a <formatText> PCM WAV
// file"; catalogueFormat states a wrong rate or channel count against the catalogue's format.
void printSourceProblem(const char* programName, const CheckedSource& checked, const char* sourceName,
                        const char* formatText, bool catalogueFormat);

// The line for a source whose layout cannot be rendered (problem not None).
void printLayoutProblem(const char* sourceName, LayoutProblem problem, std::int32_t fadeSeconds);

// The "Create" line, shown at once, before the long copy.
void printCreating(const char* outputName);

// The output could not be created: the line and its cause.
void printNotCreated(const char* programName, const char* outputName, int error, const char* fallback);

// The source could not be read: the line and its cause.
void printNotRead(const char* programName, const char* sourceName, int error, const char* fallback);

// The output could not be written: the line and its cause.
void printNotWritten(const char* programName, const char* outputName, int error, const char* fallback);

// The exit status, raised to at least 1 when any line could not be written to standard output
// (which standard error then says).
int finishRun(const char* programName, int status);
