// SPDX-License-Identifier: MIT
// The page's engine: one module for all the programs. The first argument names the program and
// becomes its argv[0]; the rest is its command line, exactly as typed in a terminal. Its reads and
// writes pass their whole offset (whole_offsets.cpp).
#include <cstring>

#include "driver/driver.h"
#include "driver/wavloop.h"

int main(int argc, char** argv) {
    if (argc < 2) return kExitInvalidSettings;
    const char* program = argv[1];
    if (std::strcmp(program, "vemoloop") == 0) return runBatch(vemo, argc - 1, argv + 1);
    if (std::strcmp(program, "kaluloop") == 0) return runBatch(kalu, argc - 1, argv + 1);
    if (std::strcmp(program, "wavloop") == 0) return runWavloop(argc - 1, argv + 1);
    return kExitInvalidSettings;
}
