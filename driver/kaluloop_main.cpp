// SPDX-License-Identifier: MIT
// kaluloop: renders the kalu catalogue.
#include "driver/driver.h"

int main(int argc, char** argv) { return runBatch(kalu, argc, argv); }
