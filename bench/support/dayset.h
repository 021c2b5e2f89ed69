// The day-long set of four tracks the media-database benchmark searches: one GOV a second, tracks that
// start and end at different times, a common gap and motion every ten minutes. For programs
// that link qztgen_core.
#pragma once

#include <string>

#include "qztgen.h"

namespace bench {

inline qztgen::Options FourTrackDay(const std::string& output, long seconds, int kbps)
{
    qztgen::Options day;
    day.output = output;
    day.tracks = 4;
    day.duration = static_cast<double>(seconds);
    day.fps = 5;
    day.gop = 5;
    day.width = 176;
    day.height = 144;
    day.bitrateKbps = kbps;
    day.distinctGops = 16;
    day.baseFlags = 0x1;
    day.eventFlags = 0x10;
    day.eventEvery = 600;
    day.gaps = {{3600, 600, 0}, {0, 1800, 2}, {seconds - 3600.0, 3600, 3}, {20000, 5000, 4}};
    return day;
}

} // namespace bench
