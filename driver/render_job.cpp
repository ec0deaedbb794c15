// SPDX-License-Identifier: MIT
// The source opened, checked and closed in one place; one render job from plan to placed output.
#include "driver/render_job.h"

#include "driver/lines.h"
#include "driver/pending_output.h"
#include "driver/publication.h"
#include "platform/outputs.h"
#include "platform/process.h"
#include "render/render.h"

namespace {

// The open file as the header walk reads it.
ReadResult readOpenFile(const void* context, std::int64_t offset, std::uint8_t* into, std::size_t bytes, int& error) {
    std::size_t got = 0;
    if (!readFileAt(static_cast<std::FILE*>(const_cast<void*>(context)), offset, into, bytes, got, error)) {
        return ReadResult::Failed;
    }
    return got == bytes ? ReadResult::Ok : ReadResult::Short;
}

// The check of a source that cannot be opened or stamped.
CheckedSource refused(SourceProblem problem, int error) { return {problem, {}, 0, 0, {}, error}; }

}  // namespace

namespace {

OpenedSource openOnce(const char* name, const SourceNeeds& needs) {
    OpenedSource source{nullptr, {}, refused(SourceProblem::None, 0)};
    OpenFailure failure = OpenFailure::None;
    int error = 0;
    source.file = openRegularFile(name, failure, error);
    if (source.file == nullptr) {
        source.checked =
            refused(failure == OpenFailure::Missing ? SourceProblem::Missing : SourceProblem::Unreadable, error);
        return source;
    }
    // Every read is a header field or a whole chunk: stdio's buffer would only add a copy.
    static_cast<void>(std::setvbuf(source.file, nullptr, _IONBF, 0));
    if (!stampOf(source.file, source.stamp, error)) {
        source.checked = refused(SourceProblem::Unreadable, error);
    } else {
        source.checked = checkSource({source.stamp.size, readOpenFile, source.file}, needs);
    }
    if (source.checked.problem != SourceProblem::None) closeSource(source);
    return source;
}

}  // namespace

OpenedSource openSource(const char* name, const SourceNeeds& needs) {
    OpenedSource source = openOnce(name, needs);
    if (source.checked.problem == SourceProblem::Unreadable && publicationPending()) {
        // The descriptors of the output being published may be what the open lacked.
        settlePublication();
        source = openOnce(name, needs);
    }
    return source;
}

void closeSource(OpenedSource& source) {
    if (source.file != nullptr) std::fclose(source.file);  // read-only: a failing close cannot lose data
    source.file = nullptr;
}

RenderInput renderInputFor(const CheckedSource& source, SourceLoop loop, const RenderSettings& settings) {
    const std::int32_t fade = settings.fadeSeconds;
    const FadePlacement placement =
        fade > 0 ? FadePlacement::OverEnd : fade < 0 ? FadePlacement::Appended : FadePlacement::None;
    return {source.format,        source.dataOffset,        loop.loopStart,
            loop.loopEnd,         settings.repeatCount,     fade < 0 ? -fade : fade,
            placement,            static_cast<FadePattern>(settings.fadePattern),
            loop.type,            source.tags,              kOutputsPastFourGiB};
}

bool runRenderJob(const RenderJob& job) {
    const char* programName = job.programName;
    const char* sourceName = job.sourceName;
    const char* outputName = job.outputName;
    OpenedSource& source = job.source;

    const RenderInput input = renderInputFor(source.checked, job.loop, job.settings);
    RenderPlan plan{};
    const LayoutProblem problem = planRender(input, plan);
    // Every line of this file follows those of the file before, which may still be published.
    if (problem != LayoutProblem::None) {
        closeSource(source);
        settlePublication();
        printLayoutProblem(sourceName, problem, input.fadeSeconds);
        return false;
    }
    const char* refusal =
        outputName != nullptr && job.refusal.check != nullptr ? job.refusal.check(job.refusal.context) : nullptr;
    if (outputName == nullptr || refusal != nullptr) {
        // Rendering would replace a file this run still has to read, or has read, or has written.
        closeSource(source);
        settlePublication();
        const char* shown = outputName != nullptr ? outputName : sourceName;
        printNotCreated(programName, shown, 0, outputName == nullptr ? "Out of memory" : refusal);
        return false;
    }
    if (job.dryRun) {
        closeSource(source);
        return true;
    }

    // The "Create" line, now or once the file before is published: this file renders meanwhile.
    if (!announceOutput(programName, outputName, job.refusal.clashCause)) {
        closeSource(source);
        return false;
    }
    int error = 0;
    OutputFile* output = beginOutput(outputName, source.stamp.permissions, error);
    if (output == nullptr && publicationPending()) {
        // The descriptors of the output being published may be what it lacked.
        settlePublication();
        if (!outputRefused()) output = beginOutput(outputName, source.stamp.permissions, error);
    }
    if (output == nullptr) {
        closeSource(source);
        settlePublication();
        if (!outputRefused()) printNotCreated(programName, outputName, error, "No free temporary name");
        return false;
    }

    // Beside the render, the file it will replace leaves the cache, which the rename would
    // otherwise have to empty while the run waits, and what killed runs left in the folder goes.
    struct Render {
        const RenderPlan& plan;
        std::FILE* source;
        const OutputFile& output;
        std::span<std::int16_t> buffer;
        int readError;
        int writeError;
        RenderStatus status;
    } render{plan, source.file, *output, job.buffer, 0, 0, RenderStatus::Complete};
    struct Older {
        const OutputFile& output;
        const char* name;
    } older{*output, outputName};
    const Job jobs[] = {
        {[](void* context) {
             auto& r = *static_cast<Render*>(context);
             r.status = renderTrack(r.plan, r.source, r.output, r.buffer, r.readError, r.writeError);
         },
         &render},
        {[](void* context) {
             const auto& o = *static_cast<Older*>(context);
             forgetCachedFile(o.output, o.name);
             removeDeadRunFiles(o.output);
         },
         &older},
    };
    runTogether(jobs, 2);
    RenderStatus status = render.status;
    if (status == RenderStatus::WriteFailed) output->error = render.writeError;  // the cause shown
    int sourceError = render.readError;
    const char* readCause = "File ended early";
    // Written to meanwhile, the source may have given a mix of two versions.
    FileStamp now{};
    if (status == RenderStatus::Complete &&
        !(stampOf(source.file, now, sourceError) && sameStamp(now, source.stamp))) {
        status = RenderStatus::ReadFailed;
        readCause = "File changed while it was read";
    }
    closeSource(source);

    // The file before is waited for only now, its flush having run beside this render; it may
    // have found this output to be the one it placed.
    settlePublication();
    if (outputRefused()) {
        finishOutput(*output, outputName, false, error);
        return false;
    }
    if (status == RenderStatus::Complete) {
        publishOutput(*output, outputName, programName, job.placed);
        return true;
    }
    const bool placed = finishOutput(*output, outputName, false, error);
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
