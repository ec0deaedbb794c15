// SPDX-License-Identifier: MIT
// Every line the programs print: the usage texts, lists, settings, and each failure with its cause.
#include "driver/lines.h"

#include <cstdio>
#include <cstring>

#include "driver/exit_status.h"
#include "fade/fade.h"
#include "platform/console.h"
#include "render/limits.h"

namespace {

// Frames at rate as m:ss.mmm, to the nearest millisecond.
void printDuration(std::int64_t frames, std::int32_t rate) {
    // Half the rate is added first to round to the nearest: vemoloop's track 1 has a loop of
    // 2346750 frames, so (2346750000 + 22050) / 44100 = 53214 ms.
    const std::int64_t ms = (frames * 1000 + rate / 2) / rate;
    // Minutes are not carried into hours, so an hour prints as 60:00.000. Seconds and milliseconds
    // are padded with zeros: 53214 ms prints as 0:53.214.
    std::printf("%lld:%02lld.%03lld", static_cast<long long>(ms / 60000), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
}

// The curves of --help, each number with its name, the default one marked.
void printCurveChoices(std::int32_t defaultPattern) {
    // The comma goes before each curve but the first, so none trails. No newline is printed here;
    // printUsage supplies it.
    for (std::int32_t pattern = 0; pattern < kCurveCount; ++pattern) {
        std::printf("%s %d %s%s", pattern == 0 ? "" : ",", pattern, kCurveNames[pattern],
                    pattern == defaultPattern ? " (default)" : "");
    }
}

// What a program's usage text says of its own, between the lines every program shares.
struct UsageText {
    // Both usages fill this struct by position, so a field moved or added here needs the same
    // change in printCatalogueUsage and printWavloopUsage. All fields are const char*, so the
    // compiler would not notice two of them swapped.
    const char* program;
    const char* operands;      // after the options on the first line
    // Starts with its own space when not empty, as the format has none after --list.
    const char* listOperands;  // after --list on the second line
    const char* description;   // the lines under the usage lines
    const char* fadeOverEnd;   // what fSECONDS fades the end of
    // Split around the bound because the words before it differ: the catalogue programs need just
    // a comma, while wavloop first says what the fade plays.
    const char* appendedFade;  // FSECONDS's two lines, around the bound: before and after it
    const char* appendedFadeRest;
    // Points into a local buffer of the calling function in both usages, so the struct must not
    // outlive that call.
    const char* operandLines;  // the lines of the operands, after the curves
    const char* listText;      // what --list does
    const char* letters;       // examples of options with their number
    const char* examples;      // the lines under "Examples:"
    const char* exitStatus;    // the lines of the exit statuses
    const char* otherArgument; // how the other arguments are read, after "directly (...); "
};

void printUsageLine(const char* program, const char* operands) {
    std::printf("Usage: %s [PASSES] [fSECONDS | FSECONDS] [pCURVE] %s\n", program, operands);
}

// Prints the frame that every program shares and puts the program's own parts into it. The bounds
// come from constants and the defaults from a default RenderSettings, so the help follows a change
// to either. The arguments must stay in the order of the conversions in each format string.
void printUsage(const UsageText& text) {
    const RenderSettings defaults;
    printUsageLine(text.program, text.operands);
    std::printf("       %s --list%s | --help | -h | --version\n", text.program, text.listOperands);
    std::printf(
        "%s"
        "\n"
        "  PASSES      passes through the loop body, 1-%d (default %d)\n"
        "  fSECONDS    fade over the last SECONDS of %s, 0-%d (default: none)\n"
        "  FSECONDS    play the last pass in full, then fade for SECONDS more%s0-%d%s\n"
        "  pCURVE      fade curve (also P), 0-%d:\n"
        "             ",
        text.description, kMaxPasses, defaults.repeatCount, text.fadeOverEnd, kMaxFadeSeconds, text.appendedFade,
        kMaxFadeSeconds, text.appendedFadeRest, kCurveCount - 1);
    // Continues the line left open above: its 13 spaces and the blank before the first number put
    // the curves after 14 characters, where the other descriptions begin. The next format starts
    // with the newline that ends this line.
    printCurveChoices(defaults.fadePattern);
    std::printf(
        "\n"
        "%s"
        "  --list      %s\n"
        "  -h, --help  show this text\n"
        "  --version   show the version\n"
        "The number follows its letter directly (%s); %s"
        "\n"
        "Examples:\n"
        "%s"
        "\n"
        "%s"
        "\n",
        text.operandLines, text.listText, text.letters, text.otherArgument, text.examples, text.exitStatus);
    // Windows has no manual pages; its download carries README.md beside the programs.
    if (hasManualPages()) {
        std::printf("See man %s for the details.\n", text.program);
    } else {
        std::printf("See README.md in the folder of %s.exe for the details.\n", text.program);
    }
}

// One text for two places: the usage line of --help and the one printed when no file is named.
constexpr const char* kWavloopOperands = "FILE.wav...";

// Closes every refusal of a command line. The refusal itself goes to standard output, these hints
// to standard error.
void printSettingsHints(const char* programName, SettingsCheck check, std::span<const char* const> arguments) {
    std::fflush(stdout);  // the hints follow the message, also when both streams share a file
    // Arguments that fit no option are read as PASSES, so a pass count out of range may come from
    // a word never meant as a number. Other failures skip the search.
    const char* stray = check == SettingsCheck::BadRepeat ? strayPassArgument(arguments) : nullptr;
    if (stray != nullptr) std::fprintf(stderr, "%s: '%s' was read as the pass count\n", programName, stray);
    std::fprintf(stderr, "Try '%s --help'.\n", programName);
}

// A range's dash: an en dash where names are shown in UTF-8, else a hyphen.
const char* rangeDash() { return namesAreUtf8() ? "\u2013" : "-"; }

// The name of a compressed format by its tag, as writers commonly use them; nullptr when unknown.
const char* formatTagName(long long tag) {
    // These are the registered WAVE format tags, in hexadecimal here but printed in decimal by the
    // messages: 0x55 shows as 85.
    switch (tag) {
        case 0x2: return "ADPCM";
        case 0x6: return "A-law";
        case 0x7: return "mu-law";
        case 0x11: return "IMA ADPCM";
        case 0x31: return "GSM 6.10";
        case 0x50: return "MPEG";
        case 0x55: return "MPEG layer 3";
        default: return nullptr;
    }
}

// "format tag N" or "format tag N (NAME)" into text.
void describeTag(const char* what, long long tag, char* text, std::size_t room) {
    // Tag 0x11 gives "format tag 17 (IMA ADPCM), not PCM or float"; a tag without a known name
    // leaves the brackets out.
    const char* name = formatTagName(tag);
    if (name != nullptr) {
        std::snprintf(text, room, "%s %lld (%s), not PCM or float", what, tag, name);
    } else {
        std::snprintf(text, room, "%s %lld, not PCM or float", what, tag);
    }
}

// What is wrong with a refused source's contents, into text; empty when nothing more is known.
void describeReason(const CheckedSource& checked, bool catalogueFormat, char* text, std::size_t room) {
    // r.detail picks the sentence and r.value is its number, whose meaning changes with the
    // detail: a byte position, a tag, a bit depth or a count. The two loop range details take
    // their positions from checked.loop.
    const SourceReason& r = checked.reason;
    const auto value = static_cast<long long>(r.value);
    // A string and not a char, as an en dash takes three bytes in UTF-8.
    const char* dash = rangeDash();
    // Emptied first so that None, which writes nothing, leaves a valid empty string;
    // printSourceProblem takes that to mean there is no cause to print.
    text[0] = '\0';
    switch (r.detail) {
        case SourceDetail::None: break;
        case SourceDetail::NotRiffWave: std::snprintf(text, room, "not a RIFF/WAVE file"); break;
        case SourceDetail::NoDs64: std::snprintf(text, room, "RF64 file without a ds64 chunk"); break;
        case SourceDetail::BadChunkHeader: std::snprintf(text, room, "malformed chunk header at byte %lld", value); break;
        case SourceDetail::TooManyChunks: std::snprintf(text, room, "no data chunk in the first %lld chunks", value); break;
        case SourceDetail::FmtCutShort: std::snprintf(text, room, "fmt chunk cut short"); break;
        case SourceDetail::FormatTag:
            // The catalogue programs take integer PCM only, so their wording must not offer float
            // as describeTag does.
            if (!catalogueFormat) {
                describeTag("format tag", value, text, room);
            } else if (r.value == 3) {
                // Tag 3 is IEEE float in the WAVE format, so it is told in words instead of by its
                // number.
                std::snprintf(text, room, "floating-point samples");
            } else {
                std::snprintf(text, room, "format tag %lld, not PCM", value);
            }
            break;
        case SourceDetail::ExtensibleNotPcm:
            if (catalogueFormat) {
                std::snprintf(text, room, "extensible format, not integer PCM");
            } else if (r.value < 0) {
                // A negative value stands for a sub-format that yields no tag, so there is no
                // number to print.
                std::snprintf(text, room, "extensible format of an unknown sub-format");
            } else {
                describeTag("extensible format, sub-format", value, text, room);
            }
            break;
        case SourceDetail::Bits: std::snprintf(text, room, "%lld-bit samples", value); break;
        case SourceDetail::FloatBits: std::snprintf(text, room, "%lld-bit floating-point samples", value); break;
        case SourceDetail::ValidBits: std::snprintf(text, room, "%lld valid bits, not 1 to the sample's bits", value); break;
        case SourceDetail::BlockAlign:
            std::snprintf(text, room, "block align %lld, not the channels times the sample's bytes", value);
            break;
        case SourceDetail::Channels:
            if (catalogueFormat) {
                // Only 1 takes the singular: "1 channel, not 2" but "6 channels, not 2".
                std::snprintf(text, room, "%lld channel%s, not %d", value, r.value == 1 ? "" : "s", kChannels);
            } else {
                std::snprintf(text, room, "%lld channel%s", value, r.value == 1 ? "" : "s");
            }
            break;
        case SourceDetail::Rate:
            if (catalogueFormat) {
                std::snprintf(text, room, "%lld Hz, not %d", value, kSampleRate);
            } else {
                std::snprintf(text, room, "rate %lld Hz, not %d%s%d", value, kMinRate, dash, kMaxRate);
            }
            break;
        case SourceDetail::DataBeforeFmt: std::snprintf(text, room, "data chunk before the fmt chunk"); break;
        case SourceDetail::NoData: std::snprintf(text, room, "no data chunk"); break;
        case SourceDetail::NoSmpl: std::snprintf(text, room, "no smpl chunk"); break;
        case SourceDetail::NoLoopRecord: std::snprintf(text, room, "smpl chunk without a loop record"); break;
        case SourceDetail::LoopType: std::snprintf(text, room, "loop type %lld", value); break;
        case SourceDetail::LoopReversed:
            std::snprintf(text, room, "loop %lld%s%lld starts after its end", static_cast<long long>(checked.loop.startFrame),
                          dash, static_cast<long long>(checked.loop.endFrame));
            break;
        case SourceDetail::LoopPastData:
            // Here value is the number of frames the data holds, set beside the loop's own two
            // positions.
            std::snprintf(text, room, "loop %lld%s%lld ends past the %lld frames of data",
                          static_cast<long long>(checked.loop.startFrame), dash,
                          static_cast<long long>(checked.loop.endFrame), value);
            break;
        case SourceDetail::DataShort: {
            // Tenths of a second of the catalogue's format, rounded up: any shortfall shows.
            const long long tenths = (value * 10 + kBytesPerSecond - 1) / kBytesPerSecond;
            // value counts missing bytes. At 176400 bytes a second, 200000 of them give (2000000 +
            // 176399) / 176400 = 12 tenths, printed as 1.2 s, and a single byte still gives 0.1 s.
            std::snprintf(text, room, "data ends %lld.%lld s before the loop's end", tenths / 10, tenths % 10);
            break;
        }
    }
}

}  // namespace

// The one choice of encoding for a track's name: the driver passes the result on as the output's
// name and printTrackList cuts the title from it. It points into the catalogue's row, so nothing
// has to be freed.
const char* outputNameOf(const TrackEntry& row) { return namesAreUtf8() ? row.outputNameUtf8 : row.outputName; }

void printCatalogueUsage(const TrackCatalogue& catalogue) {
    const char* name = catalogue.programName;
    // Room for one line with its number filled in. snprintf cuts a longer text instead of
    // overrunning, so words added to the line may need a larger buffer.
    char operandLines[128];
    std::snprintf(operandLines, sizeof operandLines,
                  "  tTRACK      render track TRACK only (also T), 1-%d (default: every track)\n",
                  catalogue.trackCount);
    // The program's name goes in three times, once for each example, so these lines cannot be a
    // fixed string as wavloop's are.
    char examples[256];
    std::snprintf(examples, sizeof examples,
                  "  %s                 every track, two passes, no fade\n"
                  "  %s 3 f10           three passes, a ten-second fade over the end\n"
                  "  %s t5 1 F8 p1      track 5, one pass, then an eight-second linear fade\n",
                  name, name, name);
    // The values follow the order of UsageText's fields. listOperands is empty because --list
    // takes no files here. operandLines and examples may be local buffers, as printUsage has
    // printed them by the time it returns.
    printUsage({name, "[tTRACK]", "",
                "Renders the built-in tracks from their source WAV files in the current folder\n"
                "into stand-alone WAV files: the introduction, the loop body PASSES times and,\n"
                "if asked for, a fade-out.\n",
                "the last pass", ", ", ";\n              a negative number swaps the two: f-5 is F5, F-5 is f5",
                operandLines, "list the tracks", "t3, f10", examples,
                "Exit status: 0 every selected track was rendered; 1 at least one was not, or\n"
                "standard output could not be written; 2 invalid settings, nothing touched;\n"
                "128+N ended by signal N (on Windows, Ctrl-C gives STATUS_CONTROL_C_EXIT).\n",
                "any other argument is read as\n"
                "PASSES, and a later argument overrides an earlier one.\n"});
}

// Uses the same frame as the catalogue programs, with files as operands in place of tracks.
void printWavloopUsage() {
    char operandLines[1024];
    // The bounds are filled in here because printUsage inserts operandLines through %s, which
    // would show a %d as it stands.
    std::snprintf(operandLines, sizeof operandLines,
                  "  FILE.wav    8-, 16-, 24- or 32-bit PCM or 32- or 64-bit float, %d-%d\n"
                  "              channels, %d-%d Hz, with a smpl loop (forward, alternating\n"
                  "              or backward) unless --loop gives one; every argument ending\n"
                  "              in .wav (any case) names one, in order, and after -- every\n"
                  "              argument does, whatever its name\n"
                  "  --loop=START-END\n"
                  "              play sample frames START to END (END included, as in smpl)\n"
                  "              forward as every file's loop, instead of the file's own\n"
                  "  -o DIR, --output-dir=DIR\n"
                  "              put every output in DIR, an existing folder, instead of\n"
                  "              beside its source; the names are the same\n",
                  kMinChannels, kMaxChannels, kMinRate, kMaxRate);
    // The text before the fade's bound runs over a line end here; the 14 spaces after its newline
    // bring "body" under the other descriptions. --list takes files, so its operands carry their
    // leading space.
    printUsage({"wavloop", kWavloopOperands, " FILE.wav...",
                "Renders the loop that each WAV file's smpl chunk marks into a stand-alone WAV\n"
                "file beside it, \"NAME (looped).wav\": the part before the loop, the loop body\n"
                "PASSES times and, if asked for, a fade-out.\n",
                "the output", " of the loop\n              body, ", "; a negative number swaps the two: f-5 is F5, F-5 is f5",
                operandLines,
                "a dry run with the same settings: each file's format,\n"
                "              introduction, loop length and type and the loops it holds,\n"
                "              or the line of its refusal",
                "f10, p3",
                "  wavloop theme.wav           two passes, no fade: \"theme (looped).wav\"\n"
                "  wavloop 3 F10 p3 *.wav      three passes, then a ten-second cosine fade\n",
                "Exit status: 0 every file was rendered; 1 at least one was not, or standard\n"
                "output could not be written; 2 invalid settings or no file named, nothing\n"
                "touched; 128+N ended by signal N (on Windows, Ctrl-C gives STATUS_CONTROL_C_EXIT).\n",
                "another argument that\n"
                "starts with '-' is an error, any other is read as PASSES, and a later argument\n"
                "overrides an earlier one.\n"});
}

// VEMOLOOP_VERSION must expand to a string, since %s prints it.
void printVersion(const char* programName) {
    // As GNU programs print it: the version, the copyright, the licence and what it allows.
    std::printf(
        "%s %s\n"
        "Copyright (C) 2026 The vemoloop developers\n"
        "License MIT <https://opensource.org/license/mit>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n",
        programName, VEMOLOOP_VERSION);
}

// Each line gives the number, the source, the lengths of introduction and loop, and the title. It
// works from the table alone and opens no source, so the lengths are those the catalogue states,
// whatever the files hold.
void printTrackList(const TrackCatalogue& catalogue) {
    for (std::int32_t t = 1; t <= catalogue.trackCount; ++t) {
        const TrackEntry& row = catalogue.rows[t - 1];
        const TrackLayout layout = absoluteLayout(row);
        std::printf("%2d  %s  ", t, row.sourceName);
        // Bytes become frames before the duration is taken: kaluloop's track 1 has 1217280 / 4 =
        // 304320 frames of introduction, shown as 0:06.901.
        printDuration((layout.loopStart - layout.dataStart) / kBytesPerFrame, kSampleRate);
        std::printf("  ");
        printDuration((layout.loopEnd - layout.loopStart) / kBytesPerFrame, kSampleRate);
        // The title is the name between "NN " and ".wav".
        const char* name = outputNameOf(row);
        // Counted in bytes and not characters, which is also what the precision of %.*s counts.
        const std::size_t length = std::strlen(name);
        // The 7 is 3 bytes of number and space plus 4 of ".wav". The name of kaluloop's track 6
        // has 28 bytes in UTF-8, so 21 are printed from offset 3. A name must have at least 7
        // bytes, or the unsigned subtraction wraps around.
        std::printf("  %.*s\n", static_cast<int>(length - 7), name + 3);
    }
}

// loop is the loop described, and given tells that it came from --loop; loopCount is what the file
// itself holds. So a file without a loop can still show one here.
void printFileSummary(const char* name, AudioFormat format, LoopPoints loop, std::uint32_t loopCount, bool given) {
    // Indexed by the value of loop.type below, so the order must match that enumeration and a new
    // type needs a name here.
    static constexpr const char* kTypes[] = {"forward", "alternating", "backward"};
    std::printf("%s: %d-bit", name, format.bits);
    // Shown only when fewer bits count than are stored: 20 valid bits in 24-bit samples print as
    // "24-bit (20 valid)".
    if (format.validBits < format.bits) std::printf(" (%d valid)", format.validBits);
    if (format.kind == SampleKind::Float) std::printf(" float");
    if (format.channels <= 2) {
        std::printf(" %s", format.channels == 1 ? "mono" : "stereo");
    } else {
        std::printf(" %d channels", format.channels);
    }
    std::printf(" %d Hz, introduction ", format.rate);
    // Frames count from 0, so the number of the loop's first frame is also the count of frames
    // before it, the introduction's length.
    printDuration(loop.startFrame, format.rate);
    std::printf(", loop ");
    // endFrame still belongs to the loop, hence the 1: --loop=0-44099 at 44100 Hz is 44100 frames,
    // shown as 0:01.000.
    printDuration(loop.endFrame - loop.startFrame + 1, format.rate);
    std::printf(" %s%s, ", kTypes[static_cast<int>(loop.type)], given ? " from --loop" : "");
    if (loopCount == 0) {
        std::printf("no loop in the file\n");
    } else {
        std::printf("%u loop%s in the file\n", static_cast<unsigned>(loopCount), loopCount == 1 ? "" : "s");
    }
}

// Prints the reason, then the hints. runBatch calls it before any track is opened and ends the run
// with kExitInvalidSettings.
void printSettingsRefusal(const char* programName, SettingsCheck check, std::int32_t trackCount,
                          std::span<const char* const> arguments) {
    switch (check) {
        case SettingsCheck::BadRepeat: std::printf("repeat must be 1-%d\n", kMaxPasses); break;
        case SettingsCheck::BadFade: std::printf("fade must be 0-%d\n", kMaxFadeSeconds); break;
        case SettingsCheck::BadPattern: std::printf("fade pattern must be 0-%d\n", kCurveCount - 1); break;
        case SettingsCheck::BadTrack:
            // A count of 0 is for a program without tracks, for which a range of 1-0 would make no
            // sense.
            if (trackCount > 0) {
                std::printf("track number must be 1-%d\n", trackCount);
            } else {
                std::printf("%s takes no track number: name the WAV files to render\n", programName);
            }
            break;
        case SettingsCheck::Valid: break;
    }
    printSettingsHints(programName, check, arguments);
}

void printUnknownOption(const char* programName, const char* argument) {
    std::printf("%s is not an option of %s\n", argument, programName);
    // Valid names no failed range, so the search for a stray pass count is skipped and the empty
    // span is never looked at.
    printSettingsHints(programName, SettingsCheck::Valid, {});
}

void printOutputFolderRefusal(const char* folder) {
    // Null stands for an option given without a folder's name; otherwise folder is the name that
    // was refused.
    if (folder == nullptr) {
        std::printf("-o and --output-dir= need the name of a folder\n");
    } else {
        std::printf("%s is not an existing folder\n", folder);
    }
    printSettingsHints("wavloop", SettingsCheck::Valid, {});
}

void printLoopOptionRefusal() {
    std::printf("loop must be START-END in sample frames, such as --loop=0-44099\n");
    printSettingsHints("wavloop", SettingsCheck::Valid, {});
}

void printPassedOver(const char* name) { std::printf("%s is an output of wavloop: passed over.\n", name); }

// Gives the usage line instead of a message of its own. With Valid, the hints say nothing of the
// arguments, just where to look.
void printNoFileNamed(std::span<const char* const> arguments) {
    printUsageLine("wavloop", kWavloopOperands);
    printSettingsHints("wavloop", SettingsCheck::Valid, arguments);
}

// runBatch calls this once the settings have passed validation, so the numbers shown are those the
// tracks are rendered with.
void printCatalogueSettings(const RenderSettings& settings) {
    std::printf("track=%d-%d , repeat=%d , fade=%d , fade pattern=%d\n", settings.firstTrack, settings.lastTrack,
                settings.repeatCount, settings.fadeSeconds, settings.fadePattern);
}

void printWavloopSettings(const RenderSettings& settings) {
    std::printf("repeat=%d , fade=%d , fade pattern=%d\n", settings.repeatCount, settings.fadeSeconds,
                settings.fadePattern);
}

void printCause(const char* programName, const char* name, int error, const char* fallback) {
    std::fflush(stdout);  // after its failure line, also when both streams go to one file
    char text[256];
    if (error != 0) {
        describeError(error, text, sizeof text);
    } else {
        // Copied through "%s" so that a percent sign in fallback is printed as it stands; a text
        // over 255 bytes is cut.
        std::snprintf(text, sizeof text, "%s", fallback);
    }
    std::fprintf(stderr, "%s: %s: %s\n", programName, name, text);
}

void printSourceProblem(const char* programName, const CheckedSource& checked, const char* sourceName,
                        const char* formatText, bool catalogueFormat) {
    // The cases that return need no closer cause or have printed their own; those that break go on
    // to describeReason. None prints nothing at all.
    switch (checked.problem) {
        case SourceProblem::Missing: std::printf("%s not found.\n", sourceName); return;
        case SourceProblem::Unreadable:
            std::printf("%s could not be read.\n", sourceName);
            printCause(programName, sourceName, checked.error, "Not a regular file");
            return;
        case SourceProblem::NotPcmWav: std::printf("%s is not a %s PCM WAV file.\n", sourceName, formatText); break;
        case SourceProblem::TooShort: std::printf("%s is shorter than expected.\n", sourceName); break;
        case SourceProblem::NoLoopPoints: std::printf("%s has no usable loop points.\n", sourceName); break;
        case SourceProblem::None: return;
    }
    char reason[128];
    describeReason(checked, catalogueFormat, reason, sizeof reason);
    // An error of 0 makes printCause show reason itself, as no system call failed.
    if (reason[0] != '\0') printCause(programName, sourceName, 0, reason);
}

// fadeSeconds matters for FadeTooLong alone. A value other than the three tested here prints
// nothing.
void printLayoutProblem(const char* sourceName, LayoutProblem problem, std::int32_t fadeSeconds) {
    if (problem == LayoutProblem::FadeTooLong) {
        std::printf("%s is too short for a %d-second fade.\n", sourceName, fadeSeconds);
    } else if (problem == LayoutProblem::TooLarge) {
        std::printf("%s would give an output too large for a WAV file.\n", sourceName);
    } else if (problem == LayoutProblem::Invalid) {
        std::printf("%s cannot be rendered with these settings.\n", sourceName);  // not after the checks
    }
}

void printCreating(const char* outputName) {
    std::printf("Create %s ...\n", outputName);
    std::fflush(stdout);  // show progress before the long copy, even through a pipe
}

void printNotCreated(const char* programName, const char* outputName, int error, const char* fallback) {
    std::printf("%s could not be created.\n", outputName);
    printCause(programName, outputName, error, fallback);
}

// Blames the source, while printNotCreated and printNotWritten blame the output; the same name
// goes into both lines of the failure.
void printNotRead(const char* programName, const char* sourceName, int error, const char* fallback) {
    std::printf("%s could not be read.\n", sourceName);
    printCause(programName, sourceName, error, fallback);
}

void printNotWritten(const char* programName, const char* outputName, int error, const char* fallback) {
    std::printf("%s could not be written.\n", outputName);
    printCause(programName, outputName, error, fallback);
}

int finishRun(const char* programName, int status) {
    // fflush tells whether the lines still buffered could be written, and ferror whether an
    // earlier write failed, as the stream keeps its error flag. This has to come after the run's
    // last line on standard output, or a later loss would go unnoticed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "%s: standard output could not be written.\n", programName);
        // A run that already failed keeps its status, so 2 still means invalid settings.
        if (status == kExitComplete) status = kExitIncomplete;
    }
    return status;
}
