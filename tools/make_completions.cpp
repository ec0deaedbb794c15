// SPDX-License-Identifier: MIT
// make-completions: writes the bash, zsh and fish completions of the three programs, taking the
// track titles, the curve names and the ranges from the programs' own tables, so the scripts
// cannot drift from the catalogues.
//
// The bash and zsh scripts are the templates in completions/ with the line "@VALUES@" replaced
// by the tables as shell arrays (the same syntax in both); the fish scripts are plain lists of
// `complete` lines, made here entirely.
#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "fade/fade.h"
#include "render/limits.h"

namespace {

struct Option {
    const char* shortName;  // without the dash, or nullptr
    const char* longName;   // without the dashes
    const char* description;
    bool takesFolder = false;  // its value is a folder: "-o DIR", "--output-dir=DIR"
    bool takesFrames = false;  // its value is two frame numbers, typed: "--loop=START-END"
};

// The options each program reads besides its settings; their words are those of --help.
const std::vector<Option> kCatalogueOptions = {
    {nullptr, "list", "list the tracks"}, {"h", "help", "show the usage text"}, {nullptr, "version", "show the version"}};
const std::vector<Option> kWavloopOptions = {
    {nullptr, "list", "show each file's format and loop, or why it cannot be rendered"},
    {"h", "help", "show the usage text"},
    {nullptr, "version", "show the version"},
    {"o", "output-dir", "put every output in DIR, an existing folder", true},
    {nullptr, "loop", "play frames START to END forward as every file's loop", false, true}};

// The title of a row: its UTF-8 output name without "NN " and ".wav".
std::string title(const TrackEntry& row) {
    const std::string name = row.outputNameUtf8;
    return name.substr(3, name.size() - 7);
}

// text in single quotes, for bash, zsh and fish alike ('\'' closes, escapes and reopens).
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// text in single quotes for fish, where only \ and ' are escaped inside them.
std::string fishQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out + "'";
}

std::string array(const std::string& name, const std::vector<std::string>& items) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about a chain of +.
    std::string line = name;
    line += "=(";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) line += ' ';
        line += quoted(items[i]);
    }
    line += ")\n";
    return line;
}

std::vector<std::string> optionWords(const std::vector<Option>& options) {
    std::vector<std::string> words;
    for (const Option& o : options) {
        words.push_back(std::string("--") + o.longName + (o.takesFolder || o.takesFrames ? "=" : ""));
        if (o.shortName) words.push_back(std::string("-") + o.shortName);
    }
    return words;
}

std::vector<std::string> optionDescriptions(const std::vector<Option>& options) {
    std::vector<std::string> descriptions;
    for (const Option& o : options) {
        descriptions.push_back(o.description);
        if (o.shortName) descriptions.push_back(o.description);
    }
    return descriptions;
}

std::vector<std::string> titles(const TrackCatalogue& catalogue) {
    std::vector<std::string> out;
    for (std::int32_t t = 0; t < catalogue.trackCount; ++t) out.push_back(title(catalogue.rows[t]));
    return out;
}

// The tables the bash and zsh templates use, as shell arrays and numbers.
std::string shellValues() {
    std::string text;
    text += array("_vemoloop_options_catalogue", optionWords(kCatalogueOptions));
    text += array("_vemoloop_option_notes_catalogue", optionDescriptions(kCatalogueOptions));
    text += array("_vemoloop_options_wavloop", optionWords(kWavloopOptions));
    text += array("_vemoloop_option_notes_wavloop", optionDescriptions(kWavloopOptions));
    text += array("_vemoloop_titles_vemoloop", titles(vemo));
    text += array("_vemoloop_titles_kaluloop", titles(kalu));
    text += array("_vemoloop_curves", std::vector<std::string>(kCurveNames, kCurveNames + kCurveCount));
    text += "_vemoloop_max_passes=" + std::to_string(kMaxPasses) + "\n";
    text += "_vemoloop_max_fade=" + std::to_string(kMaxFadeSeconds) + "\n";
    return text;
}

// The fish completions of one program: catalogue is null for wavloop.
std::string fishScript(const char* program, const TrackCatalogue* catalogue) {
    const std::string c = std::string("complete -c ") + program;
    std::string text = "# SPDX-License-Identifier: MIT\n";
    text += std::string("# fish completion for ") + program + ", made by make-completions from its tables.\n";
    // Settings are single words; wavloop's files are its .wav files (and folders to reach them).
    text += c + " -f\n";
    // Of fish's own file completions (which know quoting and ~), the .wav files and the folders.
    if (!catalogue) {
        text += c + " -a '(set -l token (commandline -ct); complete -C \"__fish_command_without_completions $token\" | "
                    "string match -ri -- \"^[^\\t]*(?:\\.wav|/)(?:\\t.*)?\\$\")'\n";
    }
    for (const Option& o : catalogue ? kCatalogueOptions : kWavloopOptions) {
        text += c + (o.shortName ? std::string(" -s ") + o.shortName : "") + " -l " + o.longName + " -d " +
                fishQuoted(o.description) + (o.takesFolder ? " -x -a '(__fish_complete_directories)'" : "") +
                (o.takesFrames ? " -x" : "") + "\n";
    }
    if (catalogue) {
        for (std::int32_t t = 1; t <= catalogue->trackCount; ++t) {
            text += c + " -a t" + std::to_string(t) + " -d " + fishQuoted(title(catalogue->rows[t - 1])) + "\n";
        }
    }
    for (std::int32_t p = 0; p < kCurveCount; ++p) {
        text += c + " -a p" + std::to_string(p) + " -d " + fishQuoted(std::string(kCurveNames[p]) + " fade") + "\n";
    }
    return text;
}

bool readText(const std::string& path, std::string& text) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
    const bool ok = !std::ferror(in);
    return std::fclose(in) == 0 && ok;
}

bool writeText(const std::string& path, const std::string& text) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && ok;
}

// The template with its "@VALUES@" line replaced by the tables.
bool fillTemplate(const std::string& from, const std::string& to) {
    std::string text;
    if (!readText(from, text)) {
        std::fprintf(stderr, "make-completions: %s could not be read.\n", from.c_str());
        return false;
    }
    const std::string marker = "@VALUES@\n";
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) {
        std::fprintf(stderr, "make-completions: %s has no @VALUES@ line.\n", from.c_str());
        return false;
    }
    text.replace(at, marker.size(), shellValues());
    if (!writeText(to, text)) {
        std::fprintf(stderr, "make-completions: %s could not be written.\n", to.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make-completions TEMPLATE-FOLDER OUTPUT-FOLDER\n");
        return 2;
    }
    const std::string from = std::string(argv[1]) + "/";
    const std::string to = std::string(argv[2]) + "/";
    bool ok = fillTemplate(from + "vemoloop.bash", to + "vemoloop") && fillTemplate(from + "vemoloop.zsh", to + "_vemoloop");
    for (const auto& [program, catalogue] : {std::pair<const char*, const TrackCatalogue*>{"vemoloop", &vemo},
                                            {"kaluloop", &kalu}, {"wavloop", nullptr}}) {
        const std::string file = to + program + ".fish";
        if (ok && !writeText(file, fishScript(program, catalogue))) {
            std::fprintf(stderr, "make-completions: %s could not be written.\n", file.c_str());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
