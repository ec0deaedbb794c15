#include "driver/driver.h"

#include <cerrno>
#include <cstdio>

#include "driver/settings.h"
#include "render/render.h"

namespace {

void printCheckMessage(SettingsCheck check, std::int32_t trackCount) {
    switch (check) {
        case SettingsCheck::BadRepeat: std::printf("repeat must be 1-10\n"); break;
        case SettingsCheck::BadFade: std::printf("fade must be 0-30\n"); break;
        case SettingsCheck::BadPattern: std::printf("fade pattern must be 0-3\n"); break;
        case SettingsCheck::BadTrack: std::printf("track number must be 1-%d\n", trackCount); break;
        case SettingsCheck::Valid: break;
    }
}

// Room for any output name plus the temporary suffix.
constexpr std::size_t kTempNameBytes = 512;
constexpr int kTempAttempts = 100;

// Creates a fresh file next to outputName, never touching an existing one, and leaves its name in
// tempName. The finished output is renamed over outputName only once complete, so a failed render
// neither leaves a partial file under that name nor destroys what was there.
std::FILE* createTemporary(const char* outputName, char (&tempName)[kTempNameBytes]) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        const int length = attempt == 0 ? std::snprintf(tempName, kTempNameBytes, "%s.part", outputName)
                                        : std::snprintf(tempName, kTempNameBytes, "%s.part%d", outputName, attempt);
        if (length < 0 || static_cast<std::size_t>(length) >= kTempNameBytes) return nullptr;
        errno = 0;
        // "x": exclusive create, so a stray file of that name is never overwritten.
        if (std::FILE* file = std::fopen(tempName, "wbx")) return file;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

// Renders one track; true only when its output is complete and in place.
bool processTrack(const TrackEntry& row, const RenderSettings& settings, ChunkBuffer& buffer) {
    std::FILE* source = std::fopen(row.sourceName, "rb");
    if (source == nullptr) {
        std::printf("%s not found.\n", row.sourceName);
        return false;
    }
    std::printf("Create %s ...\n", row.outputName);
    std::fflush(stdout);  // show progress before the long copy, even through a pipe

    char tempName[kTempNameBytes];
    std::FILE* output = createTemporary(row.outputName, tempName);
    if (output == nullptr) {
        std::fclose(source);
        std::printf("%s could not be created.\n", row.outputName);
        return false;
    }

    // Every transfer is already a whole one-second chunk: stdio's own buffers would only add a copy
    // and a second system call per chunk. Should this fail, buffered streams work the same.
    static_cast<void>(std::setvbuf(source, nullptr, _IONBF, 0));
    static_cast<void>(std::setvbuf(output, nullptr, _IONBF, 0));

    const RenderStatus status = renderTrack(row, settings, source, output, buffer);
    bool written = status != RenderStatus::WriteFailed;
    if (std::fflush(output) != 0) written = false;
    if (std::fclose(output) != 0) written = false;
    std::fclose(source);  // read-only: a failing close cannot lose data

    if (status == RenderStatus::ReadFailed) {
        std::remove(tempName);
        std::printf("%s could not be read.\n", row.sourceName);
        return false;
    }
    if (!written || std::rename(tempName, row.outputName) != 0) {
        std::remove(tempName);
        std::printf("%s could not be written.\n", row.outputName);
        return false;
    }
    if (status == RenderStatus::SourceShort) {
        std::printf("%s is shorter than expected.\n", row.sourceName);
        return false;
    }
    return true;
}

}  // namespace

int runBatch(const TrackCatalogue& catalogue, int argc, const char* const* argv) {
    RenderSettings settings = defaultSettings(catalogue.trackCount);
    normalizeCatalogue(catalogue);

    const std::span<const char* const> arguments =
        argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
                 : std::span<const char* const>();
    parseCommandLine(arguments, settings);
    const SettingsCheck check = validateSettings(settings, catalogue.trackCount);
    if (check != SettingsCheck::Valid) {
        printCheckMessage(check, catalogue.trackCount);
        return kExitInvalidSettings;
    }

    std::printf("track=%d-%d , repeat=%d , fade=%d , fade pattern=%d\n", settings.firstTrack,
                settings.lastTrack, settings.repeatCount, settings.fadeSeconds, settings.fadePattern);

    // The run's only audio storage, obtained once.
    static ChunkBuffer chunkBuffer;
    bool allComplete = true;
    for (std::int32_t t = settings.firstTrack; t <= settings.lastTrack; ++t) {
        if (!processTrack(catalogue.rows[t - 1], settings, chunkBuffer)) allComplete = false;
    }
    return allComplete ? kExitComplete : kExitIncomplete;
}
