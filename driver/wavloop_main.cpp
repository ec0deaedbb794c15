// SPDX-License-Identifier: MIT
// wavloop: renders the smpl loop of each WAV file named.
#include "driver/wavloop.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    const int status = runWavloop(argc, argumentsInUtf8(argc, argv));
    keepOwnConsoleOpen();
    return status;
}
