// SPDX-License-Identifier: MIT
// vemoloop: renders the vemo catalogue.
#include "driver/driver.h"

int main(int argc, char** argv) { return runBatch(vemo, argc, argv); }
