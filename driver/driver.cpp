// SPDX-License-Identifier: MIT
// The whole run: settings, messages, and each selected track from source check to placed output.
#include "driver/driver.h"

#include <cstdio>
#include <cstring>

#include "driver/pending_output.h"
#include "driver/settings.h"
#include "platform/platform.h"
#include "fade/fade.h"
#include "render/render.h"
#include "wav/source.h"

namespace {

void printCheckMessage(SettingsCheck check, std::int32_t trackCount) {
    switch (check) {
        case SettingsCheck::BadRepeat: std::printf("repeat must be 1-%d\n", kMaxPasses); break;
        case SettingsCheck::BadFade: std::printf("fade must be 0-%d\n", kMaxFadeSeconds); break;
        case SettingsCheck::BadPattern: std::printf("fade pattern must be 0-%d\n", kCurveCount - 1); break;
        case SettingsCheck::BadTrack: std::printf("track number must be 1-%d\n", trackCount); break;
        case SettingsCheck::Valid: break;
    }
}

// The line for a source that cannot be rendered; nothing is created for its track.
void printSourceProblem(SourceProblem problem, const char* sourceName) {
    switch (problem) {
        case SourceProblem::Missing: std::printf("%s not found.\n", sourceName); break;
        case SourceProblem::Unreadable: std::printf("%s could not be read.\n", sourceName); break;
        case SourceProblem::NotPcmWav:
            std::printf("%s is not a 16-bit stereo 44100 Hz PCM WAV file.\n", sourceName);
            break;
        case SourceProblem::TooShort: std::printf("%s is shorter than expected.\n", sourceName); break;
        case SourceProblem::NoLoopPoints: std::printf("%s has no usable loop points.\n", sourceName); break;
        case SourceProblem::None: break;
    }
}

// The name a track's output gets on this system, printed exactly as written.
const char* outputNameOf(const TrackEntry& row) { return namesAreUtf8() ? row.outputNameUtf8 : row.outputName; }

// What the renderer needs for a row and validated settings: the fade's sign decoded here, once.
RenderInput renderInput(const TrackLayout& layout, const RenderSettings& settings, SourceStream source) {
    const std::int32_t fade = settings.fadeSeconds;
    const FadePlacement placement =
        fade > 0 ? FadePlacement::OverEnd : fade < 0 ? FadePlacement::Appended : FadePlacement::None;
    // The catalogue's offsets are whole frames of its format.
    const std::int64_t loopStart = (layout.loopStart - layout.dataStart) / kBytesPerFrame;
    const std::int64_t loopEnd = (layout.loopEnd - layout.dataStart) / kBytesPerFrame;
    return {kCatalogueFormat, layout.dataStart, loopStart, loopEnd, source, settings.repeatCount, fade < 0 ? -fade : fade,
            placement, static_cast<FadePattern>(settings.fadePattern)};
}

// Renders one track; true only when its output is complete and in place.
bool processTrack(const TrackEntry& row, const RenderSettings& settings, ChunkBuffer& buffer) {
    const TrackLayout layout = absoluteLayout(row);
    SourceFile source = openSource(row.sourceName, layout.dataStart, layout.loopEnd - layout.dataStart);
    if (source.problem != SourceProblem::None) {
        printSourceProblem(source.problem, row.sourceName);
        return false;
    }
    const char* outputName = outputNameOf(row);
    std::printf("Create %s ...\n", outputName);
    std::fflush(stdout);  // show progress before the long copy, even through a pipe

    int error = 0;
    OutputFile* output = beginOutput(outputName, error);
    if (output == nullptr) {
        std::fclose(source.stream.file);
        std::printf("%s could not be created.\n", outputName);
        return false;
    }

    RenderStatus status = renderTrack(renderInput(layout, settings, source.stream), *output, buffer);
    // Written to meanwhile, the source may have given a mix of two versions.
    if (status == RenderStatus::Complete && !sourceUnchanged(source.stream.file, source.stamp, source.error)) {
        status = RenderStatus::ReadFailed;
    }
    std::fclose(source.stream.file);  // read-only: a failing close cannot lose data
    const bool placed = finishOutput(*output, outputName, status == RenderStatus::Complete, error);

    if (status == RenderStatus::ReadFailed) {
        std::printf("%s could not be read.\n", row.sourceName);
        return false;
    }
    if (!placed) {
        std::printf("%s could not be written.\n", outputName);
        return false;
    }
    return true;
}

void printUsage(const TrackCatalogue& catalogue) {
    const char* name = catalogue.programName;
    const RenderSettings defaults;
    std::printf(
        "Usage: %s [PASSES] [fSECONDS | FSECONDS] [pCURVE] [tTRACK]\n"
        "       %s --list | --help | -h | --version\n"
        "Renders the built-in tracks from their source WAV files in the current folder\n"
        "into stand-alone WAV files: the introduction, the loop body PASSES times and,\n"
        "if asked for, a fade-out.\n"
        "\n"
        "  PASSES      passes through the loop body, 1-%d (default %d)\n"
        "  fSECONDS    fade over the last SECONDS of the last pass, 0-%d (default: none)\n"
        "  FSECONDS    play the last pass in full, then fade for SECONDS more, 0-%d;\n"
        "              a negative number swaps the two: f-5 is F5, F-5 is f5\n"
        "  pCURVE      fade curve (also P), 0-%d:\n"
        "             ",
        name, name, kMaxPasses, defaults.repeatCount, kMaxFadeSeconds, kMaxFadeSeconds, kCurveCount - 1);
    for (std::int32_t pattern = 0; pattern < kCurveCount; ++pattern) {
        std::printf("%s %d %s%s", pattern == 0 ? "" : ",", pattern, kCurveNames[pattern],
                    pattern == defaults.fadePattern ? " (default)" : "");
    }
    std::printf(
        "\n"
        "  tTRACK      render track TRACK only (also T), 1-%d (default: every track)\n"
        "  --list      list the tracks\n"
        "  -h, --help  show this text\n"
        "  --version   show the version\n"
        "The number follows its letter directly (t3, f10); any other argument is read as\n"
        "PASSES, and a later argument overrides an earlier one.\n"
        "\n"
        "Examples:\n"
        "  %s                 every track, two passes, no fade\n"
        "  %s 3 f10           three passes, a ten-second fade over the end\n"
        "  %s t5 1 F8 p1      track 5, one pass, then an eight-second linear fade\n"
        "\n"
        "Exit status: 0 every selected track was rendered; 1 at least one was not, or\n"
        "standard output could not be written; 2 invalid settings, nothing touched;\n"
        "128+N ended by signal N (on Windows, Ctrl-C gives STATUS_CONTROL_C_EXIT).\n"
        "\n"
        "See man %s for the details.\n",
        catalogue.trackCount, name, name, name, name);
}

// Bytes of audio as m:ss.mmm, to the nearest millisecond.
void printDuration(std::int64_t bytes) {
    const std::int64_t ms = (bytes / kBytesPerFrame * 1000 + kSampleRate / 2) / kSampleRate;
    std::printf("%lld:%02lld.%03lld", static_cast<long long>(ms / 60000), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
}

// One row per track: number, source, introduction and loop lengths, title.
void printList(const TrackCatalogue& catalogue) {
    for (std::int32_t t = 1; t <= catalogue.trackCount; ++t) {
        const TrackEntry& row = catalogue.rows[t - 1];
        const TrackLayout layout = absoluteLayout(row);
        std::printf("%2d  %s  ", t, row.sourceName);
        printDuration(layout.loopStart - layout.dataStart);
        std::printf("  ");
        printDuration(layout.loopEnd - layout.loopStart);
        // The title is the name between "NN " and ".wav".
        const char* name = outputNameOf(row);
        const std::size_t length = std::strlen(name);
        std::printf("  %.*s\n", static_cast<int>(length - 7), name + 3);
    }
}

// Answers -h, --help, --version or --list (the first given); false when none is there.
bool answerQuestion(const TrackCatalogue& catalogue, std::span<const char* const> arguments) {
    for (const char* argument : arguments) {
        if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
            printUsage(catalogue);
            return true;
        }
        if (std::strcmp(argument, "--version") == 0) {
            std::printf("%s %s\n", catalogue.programName, VEMOLOOP_VERSION);
            return true;
        }
        if (std::strcmp(argument, "--list") == 0) {
            printList(catalogue);
            return true;
        }
    }
    return false;
}

// The exit status, raised to at least 1 when any message could not be written.
int finishRun(const TrackCatalogue& catalogue, int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "%s: standard output could not be written.\n", catalogue.programName);
        if (status == kExitComplete) status = kExitIncomplete;
    }
    return status;
}

}  // namespace

int runBatch(const TrackCatalogue& catalogue, int argc, const char* const* argv) {
    prepareConsole();
    installSignalHandling(discardPendingOutput);
    RenderSettings settings = defaultSettings(catalogue.trackCount);

    const std::span<const char* const> arguments =
        argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
                 : std::span<const char* const>();
    if (answerQuestion(catalogue, arguments)) return finishRun(catalogue, kExitComplete);

    parseCommandLine(arguments, settings);
    const SettingsCheck check = validateSettings(settings, catalogue.trackCount);
    if (check != SettingsCheck::Valid) {
        printCheckMessage(check, catalogue.trackCount);
        std::fflush(stdout);  // the hints follow the message, also when both streams share a file
        const char* stray = check == SettingsCheck::BadRepeat ? strayPassArgument(arguments) : nullptr;
        if (stray != nullptr) std::fprintf(stderr, "%s: '%s' was read as the pass count\n", catalogue.programName, stray);
        std::fprintf(stderr, "Try '%s --help'.\n", catalogue.programName);
        return finishRun(catalogue, kExitInvalidSettings);
    }

    std::printf("track=%d-%d , repeat=%d , fade=%d , fade pattern=%d\n", settings.firstTrack,
                settings.lastTrack, settings.repeatCount, settings.fadeSeconds, settings.fadePattern);

    // The run's only audio storage, obtained once.
    static ChunkBuffer chunkBuffer;
    bool allComplete = true;
    for (std::int32_t t = settings.firstTrack; t <= settings.lastTrack; ++t) {
        if (!processTrack(catalogue.rows[t - 1], settings, chunkBuffer)) allComplete = false;
    }
    return finishRun(catalogue, allComplete ? kExitComplete : kExitIncomplete);
}
