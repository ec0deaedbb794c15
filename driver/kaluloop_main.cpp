// SPDX-License-Identifier: MIT
// kaluloop: renders the kalu catalogue.
#include "driver/driver.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    const int status = runBatch(kalu, argc, argv);
    keepOwnConsoleOpen();
    return status;
}
