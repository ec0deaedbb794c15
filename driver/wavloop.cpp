// SPDX-License-Identifier: MIT
// wavloop's run: the settings, then each WAV file named, rendered from its own smpl loop (or the
// loop given) into a file beside it, or in the output folder named.
#include "driver/wavloop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "driver/lines.h"
#include "driver/pending_output.h"
#include "driver/publication.h"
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

// True for a wildcard pattern the program expands itself.
bool isPattern(const char* argument) { return wildcardsReachProgram() && std::strpbrk(argument, "*?") != nullptr; }

// The output of source: the same path without ".wav" (a name after "--" may lack it), then
// kOutputSuffix; in folder, when not nullptr, the last part of that path instead. nullptr when
// there is no memory for it. The caller frees it.
char* outputNameFor(const char* source, const char* folder) {
    const char* part = folder != nullptr ? lastPathPart(source) : source;
    const std::size_t base = std::strlen(part) - (namesWavFile(part) ? 4 : 0);
    const std::size_t suffix = std::strlen(kOutputSuffix);
    const std::size_t prefix = folder != nullptr ? std::strlen(folder) : 0;
    // A separator after the folder unless it ends in one already.
    const bool separator = prefix > 0 && lastPathPart(folder)[0] != '\0';
    auto* name = static_cast<char*>(std::malloc(prefix + (separator ? 1 : 0) + base + suffix + 1));
    if (name == nullptr) return nullptr;
    if (prefix > 0) std::memcpy(name, folder, prefix);
    if (separator) name[prefix] = '/';
    char* at = name + prefix + (separator ? 1 : 0);
    std::memcpy(at, part, base);
    std::memcpy(at + base, kOutputSuffix, suffix + 1);
    return name;
}

// Where the outputs go: the folder named, when one is.
struct OutputFolder {
    const char* name = nullptr;  // nullptr: beside each source
    bool missing = false;        // the option was given without a folder
};

constexpr const char* kOutputDirOption = "--output-dir=";

// The arguments without the output-folder options (before "--": "-o DIR", "--output-dir=DIR"),
// in order, into `into` (room for all); the last such option names the folder.
std::span<const char* const> takeOutputFolder(std::span<const char* const> arguments, const char** into,
                                              OutputFolder& folder) {
    std::size_t count = 0;
    bool filesOnly = false;
    const std::size_t prefix = std::strlen(kOutputDirOption);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const char* argument = arguments[i];
        if (!filesOnly && std::strcmp(argument, "--") == 0) filesOnly = true;
        if (!filesOnly && std::strcmp(argument, "-o") == 0) {
            folder.missing = i + 1 == arguments.size();
            folder.name = folder.missing ? nullptr : arguments[++i];
        } else if (!filesOnly && std::strncmp(argument, kOutputDirOption, prefix) == 0) {
            folder.name = argument + prefix;
            folder.missing = folder.name[0] == '\0';
        } else {
            into[count++] = argument;
        }
    }
    if (folder.missing) folder.name = nullptr;
    return {into, count};
}

// The arguments that name sources, or those that do not, in order, into `into` (room for all):
// before "--" those ending in ".wav" and, where the program expands them, wildcard patterns (no
// setting has `*` or `?`); after it every one; "--" itself is neither.
std::span<const char* const> pick(std::span<const char* const> arguments, bool sources, const char** into) {
    std::size_t count = 0;
    bool filesOnly = false;
    for (const char* argument : arguments) {
        if (!filesOnly && std::strcmp(argument, "--") == 0) {
            filesOnly = true;
        } else if ((filesOnly || namesWavFile(argument) || isPattern(argument)) == sources) {
            into[count++] = argument;
        }
    }
    return {into, count};
}

constexpr const char* kLoopOption = "--loop=";

// True for an argument that gives the loop, well formed or not: "--loop=..." or "--loop".
bool givesLoop(const char* argument) {
    return std::strncmp(argument, kLoopOption, std::strlen(kLoopOption)) == 0 || std::strcmp(argument, "--loop") == 0;
}

// Reads "START-END" (decimal digits, at most 18 each, nothing else) into loop; false when text
// is not of that form. Whether the frames suit a file is its check's business.
bool parseLoop(const char* text, LoopPoints& loop) {
    std::int64_t frames[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        int digits = 0;
        for (; *text >= '0' && *text <= '9'; ++text, ++digits) {
            if (digits == 18) return false;
            frames[i] = frames[i] * 10 + (*text - '0');
        }
        if (digits == 0 || *text != (i == 0 ? '-' : '\0')) return false;
        ++text;
    }
    loop = {frames[0], frames[1], LoopType::Forward};
    return true;
}

// The first option that starts with "-" and is none of the program's, or nullptr.
const char* unknownOption(std::span<const char* const> options) {
    for (const char* argument : options) {
        if (argument[0] != '-' || givesLoop(argument)) continue;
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

// Orders identities, for the sorted tables of the run's files.
bool idBefore(const FileId& a, const FileId& b) { return a.device != b.device ? a.device < b.device : a.file < b.file; }

bool sameId(const FileId& a, const FileId& b) { return a.device == b.device && a.file == b.file; }

// True when id is in the sorted table.
bool inTable(std::span<const FileId> table, const FileId& id) {
    const FileId* at = std::lower_bound(table.data(), table.data() + table.size(), id, idBefore);
    return at != table.data() + table.size() && sameId(*at, id);
}

// True for a name wavloop gives its outputs.
bool namesAnOutput(const char* name) {
    const std::size_t length = std::strlen(name);
    const std::size_t suffix = std::strlen(kOutputSuffix);
    return length >= suffix && std::strcmp(name + length - suffix, kOutputSuffix) == 0;
}

// How the run treats each file named, decided before the first is rendered.
enum class Role : std::uint8_t { Render, Repeat, PassOver };

// The run's files: each one's role, and the identities of those it renders (sorted) and of the
// outputs it has placed so far (sorted, growing).
struct RunFiles {
    Role* roles;
    FileId* sources;
    std::size_t sourceCount;
    FileId* outputs;
    std::size_t outputCount;
};

// One stat per file named, plus one open of each that is named as an output: a file named twice
// (by spelling, or as the same file) is rendered once, and an output of wavloop without a usable
// loop is passed over. Sorting makes both checks O(n log n).
bool sortOutRoles(std::span<const char* const> names, RunFiles& files) {
    const std::size_t n = names.size();
    auto* ids = static_cast<FileId*>(std::malloc((n + 1) * sizeof(FileId)));
    auto* known = static_cast<bool*>(std::malloc(n + 1));
    auto* order = static_cast<std::size_t*>(std::malloc((n + 1) * sizeof(std::size_t)));
    if (ids == nullptr || known == nullptr || order == nullptr) {
        std::free(ids);
        std::free(known);
        std::free(order);
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        known[i] = fileIdOf(names[i], ids[i]);
        files.roles[i] = Role::Render;
        if (known[i] && namesAnOutput(names[i])) {
            OpenedSource source = openSource(names[i], {true, 0});
            if (source.checked.problem == SourceProblem::NoLoopPoints) files.roles[i] = Role::PassOver;
            closeSource(source);
        }
        order[i] = i;
    }
    // Files by identity, then names of no known file by spelling; the first of each group renders.
    const auto before = [&](std::size_t a, std::size_t b) {
        if (known[a] != known[b]) return known[a];
        if (known[a] && !sameId(ids[a], ids[b])) return idBefore(ids[a], ids[b]);
        if (!known[a]) {
            const int spelling = std::strcmp(names[a], names[b]);
            if (spelling != 0) return spelling < 0;
        }
        return a < b;
    };
    std::sort(order, order + n, before);
    for (std::size_t k = 1; k < n; ++k) {
        const std::size_t a = order[k - 1];
        const std::size_t b = order[k];
        const bool same = known[a] ? known[b] && sameId(ids[a], ids[b]) : !known[b] && std::strcmp(names[a], names[b]) == 0;
        if (same && files.roles[b] == Role::Render) files.roles[b] = Role::Repeat;
    }
    files.sourceCount = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = order[k];
        if (known[i] && files.roles[i] == Role::Render) files.sources[files.sourceCount++] = ids[i];
    }
    std::free(ids);
    std::free(known);
    std::free(order);
    return true;
}

constexpr const char* kEarlierOutput = "Would replace the output of an earlier file of this run";

// Why outputName must not be created, or nullptr: it would replace a file this run still has to
// read, or has read, or an output it has placed. One stat.
const char* outputRefusal(const void* context) {
    const auto& c = *static_cast<const std::pair<const char*, const RunFiles*>*>(context);
    FileId id{};
    if (!fileIdOf(c.first, id)) return nullptr;
    if (inTable({c.second->sources, c.second->sourceCount}, id)) return "Would replace a source of this run";
    if (inTable({c.second->outputs, c.second->outputCount}, id)) return kEarlierOutput;
    return nullptr;
}

// Adds the identity of a placed output to the sorted table of the RunFiles at context.
void notePlacedOutput(const char* outputName, void* context) {
    RunFiles& files = *static_cast<RunFiles*>(context);
    FileId id{};
    if (!fileIdOf(outputName, id)) return;
    FileId* end = files.outputs + files.outputCount;
    FileId* at = std::lower_bound(files.outputs, end, id, idBefore);
    if (at != end && sameId(*at, id)) return;
    std::memmove(at + 1, at, static_cast<std::size_t>(end - at) * sizeof(FileId));
    *at = id;
    ++files.outputCount;
}

// Renders one file, or in a dry run checks it as a render would and prints its summary; true
// only when its output is complete and in place (would be, in a dry run).
bool processFile(const char* name, const char* folder, const RenderSettings& settings, const SourceNeeds& needs,
                 RunFiles& files, std::span<std::int16_t> buffer, bool dryRun) {
    OpenedSource source = openSource(name, needs);
    if (source.checked.problem != SourceProblem::None) {
        settlePublication();  // its lines follow those of the file before
        printSourceProblem(kProgram, source.checked, name, kFormatText, false);
        return false;
    }
    char* outputName = outputNameFor(name, folder);
    const std::pair<const char*, const RunFiles*> check{outputName, &files};
    const CheckedSource& checked = source.checked;
    const bool rendered =
        runRenderJob({kProgram, name, source, {checked.loop.startFrame, checked.loop.endFrame + 1, checked.loop.type},
                      settings, outputName, {outputRefusal, &check, kEarlierOutput},
                      buffer.first(renderBufferSamples(checked.format)), dryRun, {notePlacedOutput, &files}});
    if (rendered && dryRun) printFileSummary(name, checked.format, checked.loop, checked.loopCount, needs.loopGiven);
    std::free(outputName);
    return rendered;
}

// The run once the arguments are split into sources and the rest; returns the exit status.
int runSplit(std::span<const char* const> sources, std::span<const char* const> allOptions, const char** settingsRoom,
             const OutputFolder& folder) {
    if (const char* unknown = unknownOption(allOptions)) {
        printUnknownOption(kProgram, unknown);
        return kExitInvalidSettings;
    }
    bool dryRun = false;
    switch (infoOptionOf(allOptions)) {
        case InfoOption::Help: printWavloopUsage(); return kExitComplete;
        case InfoOption::Version: printVersion(kProgram); return kExitComplete;
        case InfoOption::List: dryRun = true; break;
        case InfoOption::None: break;
    }
    // The settings are those of the render the dry run stands for: every option but --list and
    // the loop, of which the last one given counts.
    std::size_t settingsCount = 0;
    const char* loopOption = nullptr;
    for (const char* argument : allOptions) {
        if (givesLoop(argument)) {
            loopOption = argument;
        } else if (std::strcmp(argument, "--list") != 0) {
            settingsRoom[settingsCount++] = argument;
        }
    }
    const std::span<const char* const> options(settingsRoom, settingsCount);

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
    SourceNeeds needs{true, 0};
    if (loopOption != nullptr) {
        needs.loopGiven = true;
        const std::size_t prefix = std::strlen(kLoopOption);
        if (std::strlen(loopOption) < prefix || !parseLoop(loopOption + prefix, needs.givenLoop)) {
            printLoopOptionRefusal();
            return kExitInvalidSettings;
        }
    }
    if (sources.empty()) {
        printNoFileNamed(options);
        return kExitInvalidSettings;
    }
    if (folder.missing || (folder.name != nullptr && !isFolder(folder.name))) {
        printOutputFolderRefusal(folder.name);
        return kExitInvalidSettings;
    }

    if (!dryRun) printWavloopSettings(settings);

    // The run's only audio storage, room for a render of the widest format; only as much of it as
    // a render of a file's own format needs is ever touched.
    static std::int16_t chunkBuffer[renderBufferSamples({kMaxChannels, kMaxRate})];
    const std::size_t n = sources.size();
    RunFiles files{static_cast<Role*>(std::malloc(n + 1)), static_cast<FileId*>(std::malloc((n + 1) * sizeof(FileId))), 0,
                   static_cast<FileId*>(std::malloc((n + 1) * sizeof(FileId))), 0};
    const bool sorted = files.roles != nullptr && files.sources != nullptr && files.outputs != nullptr &&
                        sortOutRoles(sources, files);
    bool allComplete = sorted;
    for (std::size_t i = 0; sorted && i < n; ++i) {
        if (files.roles[i] == Role::PassOver) {
            settlePublication();  // its line follows those of the file before
            printPassedOver(sources[i]);
        } else if (files.roles[i] == Role::Render && !processFile(sources[i], folder.name, settings, needs, files, chunkBuffer, dryRun)) {
            allComplete = false;
        }
    }
    if (!everyOutputPlaced()) allComplete = false;  // before the tables go: its hook notes there
    std::free(files.roles);
    std::free(files.sources);
    std::free(files.outputs);
    return allComplete ? kExitComplete : kExitIncomplete;
}

// The run's source names once the patterns are expanded, each a copy of its own.
struct Names {
    char** names;
    std::size_t count;
    std::size_t room;
    bool fine;  // false once there was no memory for one
};

// Appends a copy of name to the Names at context; false when there is no memory.
bool keepName(const char* name, void* context) {
    Names& to = *static_cast<Names*>(context);
    if (to.count == to.room) {
        const std::size_t room = to.room * 2 + 8;
        auto* grown = static_cast<char**>(std::realloc(to.names, room * sizeof(char*)));
        if (grown == nullptr) return to.fine = false;
        to.names = grown;
        to.room = room;
    }
    const std::size_t length = std::strlen(name);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return to.fine = false;
    std::memcpy(copy, name, length + 1);
    to.names[to.count++] = copy;
    return true;
}

}  // namespace

int runWavloop(int argc, const char* const* argv) {
    prepareConsole();
    installSignalHandling(discardPendingOutput);

    const std::span<const char* const> arguments = argumentsOf(argc, argv);
    auto* lists = static_cast<const char**>(std::malloc(4 * arguments.size() * sizeof(const char*) + 1));
    if (lists == nullptr) return finishRun(kProgram, kExitIncomplete);
    OutputFolder folder;
    const std::span<const char* const> rest = takeOutputFolder(arguments, lists + 3 * arguments.size(), folder);
    // Each source that is a wildcard pattern in place of the files it names, where the shell
    // leaves that to the program; a pattern with no match stays, to be reported not found.
    const std::span<const char* const> named = pick(rest, true, lists);
    Names sources{nullptr, 0, 0, true};
    for (const char* source : named) {
        if (!expandWildcard(source, keepName, &sources) && sources.fine) keepName(source, &sources);
    }
    const int status = sources.fine ? runSplit({const_cast<const char* const*>(sources.names), sources.count},
                                               pick(rest, false, lists + arguments.size()), lists + 2 * arguments.size(),
                                               folder)
                                    : kExitIncomplete;
    for (std::size_t i = 0; i < sources.count; ++i) std::free(sources.names[i]);
    std::free(sources.names);
    std::free(lists);
    return finishRun(kProgram, status);
}
