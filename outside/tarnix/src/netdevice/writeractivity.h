// What a host's archive writer was asked since the device was placed: the part the simulated
// recorders of families B, C (directb.h) and D (recorderd.h) record alike.
#pragma once

#include <vector>

#include "tarnix/ids.h"

namespace TNX::Net {

struct ArchiveWriterActivity {
    std::vector<LONG> tracksAdded; // every accepted AddTrack, in call order
    DATE writerStart = 0;
    DATE writerEnd = 0;
    int estimationsStarted = 0;
    int writersCancelled = 0;
};

} // namespace TNX::Net
