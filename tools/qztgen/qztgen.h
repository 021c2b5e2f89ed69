// Writes test .qzt sets: synthetic H.264 video (libx264 through libavcodec) or the H.264 video
// of an existing media file, wrapped into GOV records with valid digests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qztgen {

struct Gap {
    double start = 0; // seconds from the beginning of the recording
    double length = 0; // no GOV starts inside [start, start + length)
    int track = 0; // a track id; 0: every track
};

// GOV flags on a run of GOVs: those numbered first to first + count - 1 (GOVs count from 0 at
// the start of the recording, those left out by a gap included).
struct EventSpan {
    std::uint32_t mask = 0;
    long first = 0;
    long count = 1;
    int track = 0; // a track id; 0: every track
};

struct Options {
    std::string output; // the set's catalogue (".qzt")
    std::string input; // a media file with H.264 video; empty: synthetic video
    std::string mp4; // also write the encoded video as this MP4 (synthetic only)
    int tracks = 1;
    // The tracks' ids in the set, in the order the tracks are written (the MP4's streams follow
    // it); empty: 1 to `tracks`. A track's name, MAC address, picture pattern and text source, and
    // the track of a gap or event span, are its id.
    std::vector<std::uint32_t> trackIds;
    double duration = 10; // seconds
    int width = 352, height = 288;
    int fps = 25;
    int gop = 25; // frames per GOV
    int distinctGops = 0; // > 0: encode this many GOPs and repeat them (fast long sets)
    std::vector<Gap> gaps;
    std::uint32_t eventFlags = 0; // GOV flags given to every `eventEvery`-th GOV
    int eventEvery = 0;
    std::vector<EventSpan> eventSpans; // further flags, OR'ed
    std::uint32_t baseFlags = 0; // GOV flags of every video GOV (0x1: video recorded)
    int textEvery = 0; // a text GOV before every n-th video GOV
    bool audio = false; // G.711 mu-law units in every GOV
    std::int64_t maxFileKb = 0x500000;
    int formatVersion = 0; // 0: the writer's; 1: an index without record heads, as the first version
    std::int64_t start = 756'864'000'000'000; // 100 ns since 2000-01-01 (2002-05-26 00:00 UTC)
    int bitrateKbps = 0; // 0: the encoder's default rate control
    int vcaObjects = 0; // > 0: VCA metadata with this many moving objects in every video GOV
    double vcaConfigEvery = 60; // seconds between changes of the metadata's VCA configuration
    // The tracks' names in the set's track table, each followed by its id; empty: those of the
    // GOVs ("Camera" and the id).
    std::string trackName;
    std::string urlQuery; // appended to every track's source URL (an export's "?aspect=16")
};

// The id of the track written at `index` (from 0).
std::uint32_t TrackId(const Options& options, int index);

// 0 on success; otherwise prints the reason to stderr and returns a non-zero code.
int Generate(const Options& options);

// Parses the command line (see Usage()); false with a message on stderr for bad arguments.
bool ParseArguments(int argc, char** argv, Options* out);
const char* Usage();

} // namespace qztgen
