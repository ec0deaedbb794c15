// SPDX-License-Identifier: MIT
// vemoloop: renders the vemo catalogue.
#include "driver/driver.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    const int status = runBatch(vemo, argc, argv);
    keepOwnConsoleOpen();
    return status;
}
