// SPDX-License-Identifier: MIT
// One source rendered into its temporary output, checked and put in place.
#include "driver/render_job.h"

#include "driver/lines.h"
#include "driver/pending_output.h"
#include "platform/outputs.h"
#include "platform/process.h"

RenderInput renderInputFor(const SourceRange& source, const RenderSettings& settings) {
    const std::int32_t fade = settings.fadeSeconds;
    const FadePlacement placement =
        fade > 0 ? FadePlacement::OverEnd : fade < 0 ? FadePlacement::Appended : FadePlacement::None;
    return {source.format,         source.dataStart,        source.loopStart, source.loopEnd,
            source.stream,         settings.repeatCount,    fade < 0 ? -fade : fade,
            placement,             static_cast<FadePattern>(settings.fadePattern)};
}

bool renderToOutput(const char* programName, const char* sourceName, std::FILE* sourceFile, const FileStamp& stamp,
                    int& sourceError, const char* outputName, const RenderInput& input,
                    std::span<std::int16_t> buffer) {
    printCreating(outputName);

    int error = 0;
    OutputFile* output = beginOutput(outputName, error);
    if (output == nullptr) {
        std::fclose(sourceFile);
        printNotCreated(programName, outputName, error, "No free temporary name");
        return false;
    }

    // Beside the render, the file it will replace leaves the cache, which the rename would
    // otherwise have to empty while the run waits.
    struct Render {
        const RenderInput& input;
        OutputFile& output;
        std::span<std::int16_t> buffer;
        int& sourceError;
        int writeError;
        RenderStatus status;
    } render{input, *output, buffer, sourceError, 0, RenderStatus::Complete};
    const Job jobs[] = {
        {[](void* context) {
             auto& r = *static_cast<Render*>(context);
             r.status = renderTrack(r.input, r.output, r.buffer, r.sourceError, r.writeError);
         },
         &render},
        {[](void* name) { forgetCachedFile(static_cast<const char*>(name)); }, const_cast<char*>(outputName)},
    };
    runTogether(jobs, 2);
    RenderStatus status = render.status;
    if (status == RenderStatus::WriteFailed) output->error = render.writeError;  // the cause shown
    const char* readCause = "File ended early";
    // Written to meanwhile, the source may have given a mix of two versions.
    if (status == RenderStatus::Complete && !sourceUnchanged(sourceFile, stamp, sourceError)) {
        status = RenderStatus::ReadFailed;
        readCause = "File changed while it was read";
    }
    std::fclose(sourceFile);  // read-only: a failing close cannot lose data
    const bool placed = finishOutput(*output, outputName, status == RenderStatus::Complete, error);

    if (status == RenderStatus::ReadFailed) {
        printNotRead(programName, sourceName, sourceError, readCause);
        return false;
    }
    if (!placed) {
        printNotWritten(programName, outputName, error, "Temporary file replaced by another");
        return false;
    }
    return true;
}
