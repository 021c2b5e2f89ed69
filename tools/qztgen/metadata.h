// The VCA metadata of a generated track: per frame the objects moving across the picture (tag 4
// with outline and motion vector), a motion map of the cells they cover and a time reference;
// per GOV each object's trajectory over the GOV (layer 1); and a configuration (number, name
// and blob) at the start and after every configured interval.
#pragma once

#include <cstdint>

#include "records/format.h"
#include "records/writer.h"

namespace qztgen {

struct MetadataOptions {
    int objects = 0; // 0: no metadata
    double configEvery = 60; // seconds between configuration changes
    int width = 352, height = 288;
    int fps = 25;
    int gop = 25;
};

class MetadataTrack {
public:
    MetadataTrack(const MetadataOptions& options, int track) : m_o(options), m_track(track) {}

    // The ZLM payload of the frame numbered `frame` (from 0 at the recording's start) at `time`
    // (100 ns since 2000-01-01); `govStart` on the first frame of a GOV.
    int Frame(long frame, std::int64_t time, bool govStart, Quendar::ByteVector* payload);

    // Where object k is at frame f: the centre, moving back and forth on its own line.
    void Position(int k, long f, int* x, int* y) const;
    static constexpr int kHalfWidth = 16, kHalfHeight = 24;

private:
    MetadataOptions m_o;
    int m_track;
    long m_configNumber = -1;
};

} // namespace qztgen
