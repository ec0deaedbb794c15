// SPDX-License-Identifier: MIT
// The lines, the temporary output and the end of a run, the same for every program.
#include "driver/common.h"

#include <cstdio>

#include "driver/pending_output.h"
#include "platform/platform.h"

// An argc of 0 or 1 gives an empty span, since argc - 1 would turn into a huge size for argc 0.
// With argc 3 the span views argv[1] and argv[2] in place, without a copy.
std::span<const char* const> argumentsOf(int argc, const char* const* argv) {
    return argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
                    : std::span<const char* const>();
}

bool printRangeMessage(SettingsCheck check) {
    switch (check) {
        case SettingsCheck::BadRepeat: std::printf("repeat must be 1-%d\n", kMaxPasses); return true;
        case SettingsCheck::BadFade: std::printf("fade must be 0-%d\n", kMaxFadeSeconds); return true;
        case SettingsCheck::BadPattern: std::printf("fade pattern must be 0-%d\n", kCurveCount - 1); return true;
        case SettingsCheck::BadTrack:
        case SettingsCheck::Valid: return false;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when an enumerator is added.
    return false;
}

void printSettingsHints(const char* programName, SettingsCheck check, std::span<const char* const> arguments) {
    std::fflush(stdout);  // the hints follow the message, also when both streams share a file
    const char* stray = check == SettingsCheck::BadRepeat ? strayPassArgument(arguments) : nullptr;
    if (stray != nullptr) std::fprintf(stderr, "%s: '%s' was read as the pass count\n", programName, stray);
    std::fprintf(stderr, "Try '%s --help'.\n", programName);
}

void printCause(const char* programName, const char* name, int error, const char* fallback) {
    std::fflush(stdout);  // after its failure line, also when both streams go to one file
    char text[256];
    if (error != 0) {
        describeError(error, text, sizeof text);
    } else {
        std::snprintf(text, sizeof text, "%s", fallback);
    }
    std::fprintf(stderr, "%s: %s: %s\n", programName, name, text);
}

void printSourceProblem(const char* programName, SourceProblem problem, const char* sourceName, int error,
                        const char* formatText) {
    // Unreadable is the one problem here with a system error to show; an error of 0 makes
    // printCause give the fallback text.
    switch (problem) {
        case SourceProblem::Missing: std::printf("%s not found.\n", sourceName); break;
        case SourceProblem::Unreadable:
            std::printf("%s could not be read.\n", sourceName);
            printCause(programName, sourceName, error, "Not a regular file");
            break;
        case SourceProblem::NotPcmWav: std::printf("%s is not a %s PCM WAV file.\n", sourceName, formatText); break;
        case SourceProblem::TooShort: std::printf("%s is shorter than expected.\n", sourceName); break;
        case SourceProblem::NoLoopPoints: std::printf("%s has no usable loop points.\n", sourceName); break;
        case SourceProblem::None: break;
    }
}

void printCurveChoices(std::int32_t defaultPattern) {
    for (std::int32_t pattern = 0; pattern < kCurveCount; ++pattern) {
        std::printf("%s %d %s%s", pattern == 0 ? "" : ",", pattern, kCurveNames[pattern],
                    pattern == defaultPattern ? " (default)" : "");
    }
}

void printDuration(std::int64_t frames, std::int32_t rate) {
    // Adding half the rate before the division rounds to the nearest: at 44100 Hz, 22 frames give
    // 44050 / 44100 = 0 ms and 23 frames give 45050 / 44100 = 1 ms.
    const std::int64_t ms = (frames * 1000 + rate / 2) / rate;
    std::printf("%lld:%02lld.%03lld", static_cast<long long>(ms / 60000), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
}

// sourceFile is closed on every path, also when no output could be begun, so the caller must not
// use it afterwards. The result follows from two things: the render's status and whether
// finishOutput placed the file.
bool renderToOutput(const char* programName, const char* sourceName, std::FILE* sourceFile, const FileStamp& stamp,
                    int& sourceError, const char* outputName, const RenderInput& input,
                    std::span<std::int16_t> buffer) {
    std::printf("Create %s ...\n", outputName);
    std::fflush(stdout);  // show progress before the long copy, even through a pipe

    int error = 0;
    OutputFile* output = beginOutput(outputName, error);
    if (output == nullptr) {
        std::fclose(sourceFile);
        std::printf("%s could not be created.\n", outputName);
        printCause(programName, outputName, error, "No free temporary name");
        return false;
    }

    // Beside the render, the file it will replace leaves the cache, which the rename would
    // otherwise have to empty while the run waits.
    struct Render {
        const RenderInput& input;
        OutputFile& output;
        std::span<std::int16_t> buffer;
        int& sourceError;
        RenderStatus status;
    } render{input, *output, buffer, sourceError, RenderStatus::Complete};
    // The lambdas capture nothing, so each becomes a plain function pointer and gets its data
    // through the context pointer. The const_cast only fits the name into that void*; the job
    // turns it back to const char*.
    const Job jobs[] = {
        {[](void* context) {
             auto& r = *static_cast<Render*>(context);
             r.status = renderTrack(r.input, r.output, r.buffer, r.sourceError);
         },
         &render},
        {[](void* name) { forgetCachedFile(static_cast<const char*>(name)); }, const_cast<char*>(outputName)},
    };
    // Both jobs use locals of this call and the status is read next, so they must have ended when
    // runTogether returns.
    runTogether(jobs, 2);
    RenderStatus status = render.status;
    const char* readCause = "File ended early";
    // Written to meanwhile, the source may have given a mix of two versions.
    if (status == RenderStatus::Complete && !sourceUnchanged(sourceFile, stamp, sourceError)) {
        status = RenderStatus::ReadFailed;
        readCause = "File changed while it was read";
    }
    std::fclose(sourceFile);  // read-only: a failing close cannot lose data
    // Called after a failed render too, then with false, so the temporary output is dealt with on
    // either path.
    const bool placed = finishOutput(*output, outputName, status == RenderStatus::Complete, error);

    // Tested before placed, since an output given up for a read failure must be blamed on the
    // source.
    if (status == RenderStatus::ReadFailed) {
        std::printf("%s could not be read.\n", sourceName);
        printCause(programName, sourceName, sourceError, readCause);
        return false;
    }
    if (!placed) {
        std::printf("%s could not be written.\n", outputName);
        printCause(programName, outputName, error, "Temporary file replaced by another");
        return false;
    }
    return true;
}

int finishRun(const char* programName, int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "%s: standard output could not be written.\n", programName);
        // Only 0 becomes 1; a status of 1 or 2 already tells of a failure and stays.
        if (status == kExitComplete) status = kExitIncomplete;
    }
    return status;
}
