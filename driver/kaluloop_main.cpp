// SPDX-License-Identifier: MIT
// kaluloop: renders the kalu catalogue.
#include "driver/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    const int status = runBatch(kalu, argc, argv);
    keepOwnConsoleOpen();
    return status;
}
