// SPDX-License-Identifier: MIT
// A batch's outputs published one behind the render: while the next file renders, the last one's
// data is flushed to the disk, named, renamed into place and its folder synced on a thread of its
// own, so the disk is never idle waiting for the run. The lines stay in the order of a run that
// does one file after the other: the publication prints the last file's failure line, then the
// next file's "Create" line.
#pragma once

#include "platform/outputs.h"

// What the run does once an output it handed over is in place: run(outputName, context), on the
// thread that renders, when it next waits for the publication.
struct PlacedHook {
    void (*run)(const char* outputName, void* context);  // nullptr: nothing
    void* context;                                       // what run is given
};

// Hands over a complete output, written to file for finalName, to be put in place
// (finishOutput) behind the next render; first waits for the one handed over before. Where no
// thread can be had, publishes it at once. programName starts the failure's cause line.
void publishOutput(OutputFile& file, const char* finalName, const char* programName, PlacedHook placed);

// The "Create" line of outputName, once the publication under way has printed its lines: at once
// when none is, else from that publication when it ends. Should the output be the very file that
// publication placed, it is refused with clashCause instead (nullptr: never); false then, and the
// refusal printed. While a publication is under way the answer is not known yet: true, and
// outputRefused says it once the publication has been waited for.
bool announceOutput(const char* programName, const char* outputName, const char* clashCause);

// True when the output last announced was refused (its lines printed), once the publication
// announcing it has been waited for.
bool outputRefused();

// True while an output handed over is being published and not yet waited for.
bool publicationPending();

// Waits for the publication under way, if any: its lines are printed and its hook run when it
// placed its output. The thread that renders calls it before printing any line of its own.
void settlePublication();

// Waits for the last publication; true when every output handed over was put in place.
bool everyOutputPlaced();
