// SPDX-License-Identifier: MIT
// The whole run: settings, messages, and each selected track from source check to placed output.
#include "driver/driver.h"

#include <cstdio>
#include <cstring>

#include "driver/common.h"
#include "driver/pending_output.h"
#include "driver/settings.h"
#include "platform/platform.h"
#include "fade/fade.h"
#include "render/render.h"
#include "wav/source.h"

namespace {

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
bool processTrack(const char* programName, const TrackEntry& row, const RenderSettings& settings,
                  ChunkBuffer& buffer) {
    const TrackLayout layout = absoluteLayout(row);
    SourceFile source = openSource(row.sourceName, layout.dataStart, layout.loopEnd - layout.dataStart);
    if (source.problem != SourceProblem::None) {
        printSourceProblem(programName, source.problem, row.sourceName, source.error, "16-bit stereo 44100 Hz");
        return false;
    }
    return renderToOutput(programName, row.sourceName, source.stream.file, source.stamp, source.error, outputNameOf(row),
                          renderInput(layout, settings, source.stream), buffer);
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
    printCurveChoices(defaults.fadePattern);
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

// One row per track: number, source, introduction and loop lengths, title.
void printList(const TrackCatalogue& catalogue) {
    for (std::int32_t t = 1; t <= catalogue.trackCount; ++t) {
        const TrackEntry& row = catalogue.rows[t - 1];
        const TrackLayout layout = absoluteLayout(row);
        std::printf("%2d  %s  ", t, row.sourceName);
        printDuration((layout.loopStart - layout.dataStart) / kBytesPerFrame, kSampleRate);
        std::printf("  ");
        printDuration((layout.loopEnd - layout.loopStart) / kBytesPerFrame, kSampleRate);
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

}  // namespace

int runBatch(const TrackCatalogue& catalogue, int argc, const char* const* argv) {
    prepareConsole();
    installSignalHandling(discardPendingOutput);
    RenderSettings settings = defaultSettings(catalogue.trackCount);

    const std::span<const char* const> arguments = argumentsOf(argc, argv);
    if (answerQuestion(catalogue, arguments)) return finishRun(catalogue.programName, kExitComplete);

    parseCommandLine(arguments, settings);
    const SettingsCheck check = validateSettings(settings, catalogue.trackCount);
    if (check != SettingsCheck::Valid) {
        if (!printRangeMessage(check)) std::printf("track number must be 1-%d\n", catalogue.trackCount);
        printSettingsHints(catalogue.programName, check, arguments);
        return finishRun(catalogue.programName, kExitInvalidSettings);
    }

    std::printf("track=%d-%d , repeat=%d , fade=%d , fade pattern=%d\n", settings.firstTrack,
                settings.lastTrack, settings.repeatCount, settings.fadeSeconds, settings.fadePattern);

    // The run's only audio storage, obtained once.
    static ChunkBuffer chunkBuffer;
    bool allComplete = true;
    for (std::int32_t t = settings.firstTrack; t <= settings.lastTrack; ++t) {
        if (!processTrack(catalogue.programName, catalogue.rows[t - 1], settings, chunkBuffer)) allComplete = false;
    }
    return finishRun(catalogue.programName, allComplete ? kExitComplete : kExitIncomplete);
}
