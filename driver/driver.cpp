// SPDX-License-Identifier: MIT
// The catalogue programs' run: settings, then each selected track from source check to placed
// output.
#include "driver/driver.h"

#include "driver/lines.h"
#include "driver/pending_output.h"
#include "driver/publication.h"
#include "driver/render_job.h"
#include "driver/settings.h"
#include "platform/console.h"
#include "platform/process.h"
#include "render/plan.h"
#include "wav/source.h"

namespace {

// Renders one track; true only when its output is complete and in place.
bool processTrack(const char* programName, const TrackEntry& row, const RenderSettings& settings,
                  ChunkBuffer& buffer) {
    const TrackLayout layout = absoluteLayout(row);
    OpenedSource source = openSource(row.sourceName, {false, layout.loopEnd - layout.dataStart});
    if (source.checked.problem != SourceProblem::None) {
        settlePublication();  // its lines follow those of the track before
        printSourceProblem(programName, source.checked, row.sourceName, "16-bit stereo 44100 Hz", true);
        return false;
    }
    // The catalogue's offsets are whole frames of its format, counted from where its sources
    // have their data; a source with other chunks before the data has it elsewhere.
    const SourceLoop loop{(layout.loopStart - layout.dataStart) / kBytesPerFrame,
                          (layout.loopEnd - layout.dataStart) / kBytesPerFrame};
    return runRenderJob({programName, row.sourceName, source, loop, settings, outputNameOf(row), {nullptr, nullptr, nullptr}, buffer});
}

}  // namespace

int runBatch(const TrackCatalogue& catalogue, int argc, const char* const* argv) {
    prepareConsole();
    installSignalHandling(discardPendingOutput);
    RenderSettings settings = defaultSettings(catalogue.trackCount);

    const std::span<const char* const> arguments = argumentsOf(argc, argv);
    switch (infoOptionOf(arguments)) {
        case InfoOption::Help: printCatalogueUsage(catalogue); return finishRun(catalogue.programName, kExitComplete);
        case InfoOption::Version: printVersion(catalogue.programName); return finishRun(catalogue.programName, kExitComplete);
        case InfoOption::List: printTrackList(catalogue); return finishRun(catalogue.programName, kExitComplete);
        case InfoOption::None: break;
    }

    parseCommandLine(arguments, settings);
    const SettingsCheck check = validateSettings(settings, catalogue.trackCount);
    if (check != SettingsCheck::Valid) {
        printSettingsRefusal(catalogue.programName, check, catalogue.trackCount, arguments);
        return finishRun(catalogue.programName, kExitInvalidSettings);
    }

    printCatalogueSettings(settings);

    // The run's only audio storage, obtained once.
    static ChunkBuffer chunkBuffer;
    bool allComplete = true;
    for (std::int32_t t = settings.firstTrack; t <= settings.lastTrack; ++t) {
        if (!processTrack(catalogue.programName, catalogue.rows[t - 1], settings, chunkBuffer)) allComplete = false;
    }
    if (!everyOutputPlaced()) allComplete = false;
    return finishRun(catalogue.programName, allComplete ? kExitComplete : kExitIncomplete);
}
