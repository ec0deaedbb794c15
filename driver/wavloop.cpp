// SPDX-License-Identifier: MIT
// wavloop's run: the settings, then each WAV file named, rendered from its own smpl loop into a
// file beside it.
#include "driver/wavloop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>

#include "driver/lines.h"
#include "driver/pending_output.h"
#include "driver/render_job.h"
#include "driver/settings.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/sources.h"

namespace {

constexpr const char* kProgram = "wavloop";

// What an output adds to its source's name in place of ".wav".
constexpr const char* kOutputSuffix = " (looped).wav";

// The formats taken, as the refusal names them.
constexpr const char* kFormatText = "16-bit";

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True for an argument that names a source: it ends in ".wav", in any case.
bool namesWavFile(const char* argument) {
    const std::size_t length = std::strlen(argument);
    if (length < 4) return false;
    const char* end = argument + length - 4;
    return end[0] == '.' && lowerAscii(end[1]) == 'w' && lowerAscii(end[2]) == 'a' && lowerAscii(end[3]) == 'v';
}

// The output beside source: the same path without ".wav" (a name after "--" may lack it), then
// kOutputSuffix; nullptr when there is no memory for it. The caller frees it.
char* outputNameFor(const char* source) {
    const std::size_t base = std::strlen(source) - (namesWavFile(source) ? 4 : 0);
    const std::size_t suffix = std::strlen(kOutputSuffix);
    auto* name = static_cast<char*>(std::malloc(base + suffix + 1));
    if (name == nullptr) return nullptr;
    std::memcpy(name, source, base);
    std::memcpy(name + base, kOutputSuffix, suffix + 1);
    return name;
}

// The arguments that name sources, or those that do not, in order, into `into` (room for all):
// before "--" those ending in ".wav", after it every one; "--" itself is neither.
std::span<const char* const> pick(std::span<const char* const> arguments, bool sources, const char** into) {
    std::size_t count = 0;
    bool filesOnly = false;
    for (const char* argument : arguments) {
        if (!filesOnly && std::strcmp(argument, "--") == 0) {
            filesOnly = true;
        } else if ((filesOnly || namesWavFile(argument)) == sources) {
            into[count++] = argument;
        }
    }
    return {into, count};
}

// The first option that starts with "-" and is none of the program's, or nullptr.
const char* unknownOption(std::span<const char* const> options) {
    for (const char* argument : options) {
        if (argument[0] != '-') continue;
        bool known = false;
        for (const char* option : {"-h", "--help", "--version", "--list"}) {
            if (std::strcmp(argument, option) == 0) known = true;
        }
        if (!known) return argument;
    }
    return nullptr;
}

// True for an option that would pick a catalogue track.
bool picksTrack(const char* argument) { return argument[0] == 't' || argument[0] == 'T'; }

// One line per file: its format, introduction and loop, or the line of its refusal. True when
// every file can be rendered.
bool printList(std::span<const char* const> sources) {
    bool allUsable = true;
    for (const char* name : sources) {
        OpenedSource source = openSource(name, {true, 0});
        if (source.checked.problem != SourceProblem::None) {
            printSourceProblem(kProgram, source.checked, name, kFormatText, false);
            allUsable = false;
            continue;
        }
        closeSource(source);
        printFileSummary(name, source.checked.format, source.checked.loop);
    }
    return allUsable;
}

// True when name is one of the run's sources, by its spelling or as the same file.
bool isSource(const char* name, std::span<const char* const> sources) {
    for (const char* source : sources) {
        if (std::strcmp(name, source) == 0 || sameExistingFile(name, source)) return true;
    }
    return false;
}

// True when name is the output of one of the earlier sources that this run has rendered: a second
// render under that name would silently replace the first.
bool isEarlierOutput(const char* name, std::span<const char* const> earlier, const bool* rendered) {
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        if (!rendered[i]) continue;
        char* other = outputNameFor(earlier[i]);
        const bool same = other != nullptr && (std::strcmp(name, other) == 0 || sameExistingFile(name, other));
        std::free(other);
        if (same) return true;
    }
    return false;
}

// What processFile's refusal check needs.
struct OutputCheck {
    const char* outputName;
    std::span<const char* const> sources;
    std::span<const char* const> earlier;
    const bool* earlierRendered;
};

// Why the output must not be created, or nullptr: it would replace a file this run still has to
// read, or has read, or has written.
const char* outputRefusal(const void* context) {
    const auto& c = *static_cast<const OutputCheck*>(context);
    if (isSource(c.outputName, c.sources)) return "Would replace a source of this run";
    if (isEarlierOutput(c.outputName, c.earlier, c.earlierRendered)) {
        return "Would replace the output of an earlier file of this run";
    }
    return nullptr;
}

// Renders one file; true only when its output is complete and in place.
bool processFile(const char* name, const RenderSettings& settings, std::span<const char* const> sources,
                 std::span<const char* const> earlier, const bool* earlierRendered, std::span<std::int16_t> buffer) {
    OpenedSource source = openSource(name, {true, 0});
    if (source.checked.problem != SourceProblem::None) {
        printSourceProblem(kProgram, source.checked, name, kFormatText, false);
        return false;
    }
    char* outputName = outputNameFor(name);
    const OutputCheck check{outputName, sources, earlier, earlierRendered};
    const CheckedSource& checked = source.checked;
    const bool rendered =
        runRenderJob({kProgram, name, source, {checked.loop.startFrame, checked.loop.endFrame + 1}, settings, outputName,
                      {outputRefusal, &check}, buffer.first(renderBufferSamples(checked.format))});
    std::free(outputName);
    return rendered;
}

// The run once the arguments are split into sources and the rest; returns the exit status.
int runSplit(std::span<const char* const> sources, std::span<const char* const> options) {
    if (const char* unknown = unknownOption(options)) {
        printUnknownOption(kProgram, unknown);
        return kExitInvalidSettings;
    }
    switch (infoOptionOf(options)) {
        case InfoOption::Help: printWavloopUsage(); return kExitComplete;
        case InfoOption::Version: printVersion(kProgram); return kExitComplete;
        case InfoOption::List:
            if (sources.empty()) {
                printNoFileNamed({});
                return kExitInvalidSettings;
            }
            return printList(sources) ? kExitComplete : kExitIncomplete;
        case InfoOption::None: break;
    }

    RenderSettings settings = defaultSettings(1);
    parseCommandLine(options, settings);
    SettingsCheck check = validateSettings(settings, std::numeric_limits<std::int32_t>::max());
    if (check == SettingsCheck::Valid) {
        for (const char* argument : options) {
            if (picksTrack(argument)) check = SettingsCheck::BadTrack;
        }
    }
    if (check != SettingsCheck::Valid) {
        printSettingsRefusal(kProgram, check, 0, options);
        return kExitInvalidSettings;
    }
    if (sources.empty()) {
        printNoFileNamed(options);
        return kExitInvalidSettings;
    }

    printWavloopSettings(settings);

    // The run's only audio storage, room for a render of the widest format; only as much of it as
    // a render of a file's own format needs is ever touched.
    static std::int16_t chunkBuffer[renderBufferSamples({kMaxChannels, kMaxRate})];
    auto* rendered = static_cast<bool*>(std::malloc(sources.size() * sizeof(bool)));
    if (rendered == nullptr) return kExitIncomplete;
    bool allComplete = true;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        rendered[i] = processFile(sources[i], settings, sources, sources.first(i), rendered, chunkBuffer);
        if (!rendered[i]) allComplete = false;
    }
    std::free(rendered);
    return allComplete ? kExitComplete : kExitIncomplete;
}

}  // namespace

int runWavloop(int argc, const char* const* argv) {
    prepareConsole();
    installSignalHandling(discardPendingOutput);

    const std::span<const char* const> arguments = argumentsOf(argc, argv);
    auto* lists = static_cast<const char**>(std::malloc(2 * arguments.size() * sizeof(const char*) + 1));
    if (lists == nullptr) return finishRun(kProgram, kExitIncomplete);
    const int status = runSplit(pick(arguments, true, lists), pick(arguments, false, lists + arguments.size()));
    std::free(lists);
    return finishRun(kProgram, status);
}
