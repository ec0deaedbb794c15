/*
 * Adds each row's dataStart to its loopStart and loopEnd across the whole catalogue.
 */
#include "catalogue/catalogue.h"

void normalizeCatalogue(const TrackCatalogue& catalogue) {
    for (std::int32_t i = 0; i < catalogue.trackCount; ++i) {
        TrackEntry& row = catalogue.rows[i];
        row.loopStart += row.dataStart;
        row.loopEnd += row.dataStart;
    }
}
