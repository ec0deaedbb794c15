// SPDX-License-Identifier: MIT
// Running the programs: a child process with its limits, a shell command, and the lines the
// programs print, for both programs and their catalogues.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"
#include "tests/support/fixtures.h"

// A program under test, its catalogue and the catalogue's published numbers.
struct Program {
    const char* path;
    const TrackCatalogue* catalogue;
    const std::vector<PublishedRow>* published;
};

extern const Program kVemo;
extern const Program kKalu;

// Track t's source name, its output name as written under LC_ALL=C (Shift-JIS), its numbers.
std::string sourceName(const Program& p, int t);
std::string outputName(const Program& p, int t);
const PublishedRow& published(const Program& p, int t);

// The summary line of a run's settings.
std::string summary(int first, int last, int repeat, int fade, int pattern);

// An option as typed: its letter, then the number (t3, p1).
std::string option(char letter, int value);

// The fade option as typed: f for a fade over the end, F for an appended one (negative seconds).
std::string fadeOption(int fadeSeconds);

// The "Create" line of track t, and the line of its missing source.
std::string createLine(const Program& p, int t);
std::string notFoundLine(const Program& p, int t);

// What --version prints after its first line, as GNU programs do.
inline constexpr const char* kVersionRest =
    "Copyright (C) 2026 The vemoloop developers\n"
    "License MIT <https://opensource.org/license/mit>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// How a program ended: exit status (or -1 if killed, with the signal), and what it printed.
struct RunResult {
    int status;
    int signal;
    std::string out;
    std::string err;
};

// How the child is set up before it starts the program; negative numbers mean untouched.
struct RunLimits {
    long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
    long long openFileLimit = -1;  // RLIMIT_NOFILE
    int umask = -1;
    const char* locale = "C";      // LC_ALL: "C" gives the Shift-JIS names
    // Set after LC_ALL, in order; a null value removes the variable.
    std::vector<std::pair<const char*, const char*>> environment = {};
    const char* stdoutFile = nullptr;  // standard output goes to this file instead of a pipe
    bool closeStdout = false;          // the pipe's reading end is closed at once
    int signalAfterCreate = 0;         // sent once the first "Create" line has been read
    int ignoredSignal = 0;             // started ignored, as under nohup
    int blockedSignal = 0;             // started blocked, as a parent may leave it
    // Called with the program's process id once the first "Create" line has been read; the
    // program goes on meanwhile (stop it with SIGSTOP to act on it at a known point).
    std::function<void(int pid)> whileRendering = nullptr;
};

// Runs program with args in dir and waits for it.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& dir, const RunLimits& limits = {});

// Waits until ready() holds, checking every millisecond; false after ten seconds.
bool waitFor(const std::function<bool()>& ready);

// How a shell command ended: its wait status and its standard output and error together.
struct Shell {
    int status;
    std::string output;
};

// Runs command through the shell and collects what it prints.
Shell shell(const std::string& command);

// True when the shell finds tool.
bool have(const char* tool);
