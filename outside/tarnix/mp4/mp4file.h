// An .mp4 export read with libavformat: its tracks (one per video stream; the first audio stream
// goes with the first track), an index of every packet's time, and cursors that read a track's
// coded units in decode order, forward or one GOV at a time backwards.
//
// Units come out self-describing, as the SDK's stream items carry them: H.264 in Annex B with its
// parameter sets at every key frame, MPEG-4 with its configuration at every key frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "core/ticks.h"
#include "platform/base/guid.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace TNX::Mp4 {

using Core::Ticks;

struct UnitInfo {
    Ticks time = 0;
    bool key = false;
};

// How a file's stream time maps onto the recording's time: a picture's time is the file's creation
// time (its "creation_time" tag) plus its presentation time; a file without the tag starts its
// first picture at its modification time less its duration.
struct TimeMap {
    Ticks origin = 0;
    AVRational timeBase{1, 1};
    std::int64_t firstPts = 0;
    Ticks ToTicks(std::int64_t pts) const;
    std::int64_t ToPts(Ticks t) const;
};
struct Medium {
    int stream = -1; // index in the file, -1: none
    AVCodecID codec = AV_CODEC_ID_NONE;
    GUID coding{};
    std::vector<UnitInfo> units; // decode order
    std::vector<std::size_t> keys; // indices into units of the key units, ascending
    Ticks start = 0; // earliest presentation time
    Ticks end = 0; // latest presentation time
    Ticks frame = 400'000; // typical spacing of units
    TimeMap map;
};

struct Track {
    int id = 0; // from 1
    QString name;
    Medium video;
    Medium audio;
    int width = 0, height = 0;
};

// Coding of the media the SDK's items can carry; none for other codecs.
std::optional<GUID> CodingOf(AVCodecID codec);

// True when an H.264 stream's configuration can be used as it stands: none (the parameter sets
// travel with the pictures), Annex B parameter sets, or an avcC record (version 1, a unit length
// of 1, 2 or 4 bytes) whose every parameter set is there in full and not empty.
bool IsUsableAvcConfig(const std::uint8_t* data, std::size_t size);

class File {
public:
    // Reads the file's streams and indexes its packets. False with a reason for a file that does
    // not open, holds no playable video, or breaks off before its first packet.
    bool Open(const QString& path, QString* error);
    const QString& Path() const { return m_path; }
    // The aspect code of the recording as an export keeps it in its comment ("?aspect=16");
    // empty when the file tells none.
    const QString& AspectQuery() const { return m_aspectQuery; }
    const std::vector<Track>& Tracks() const { return m_tracks; }
    const Track* FindTrack(int id) const;
    // The recording's first and last time over all tracks.
    Ticks Start() const;
    Ticks End() const;

private:
    QString m_path;
    QString m_aspectQuery;
    std::vector<Track> m_tracks;
};

// One unit read by a cursor: the data stays valid until the next read.
struct Unit {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    Ticks time = 0;
    bool key = false;
};

// Reads one medium of a track with a demuxer of its own (no read position is shared).
class Cursor {
public:
    ~Cursor();
    bool Open(const QString& path, const Medium& medium);
    // Positions before the key unit with this index in the medium's key list.
    bool SeekKey(std::size_t keyIndex);
    // The next unit of the medium in decode order; false at the end or on a read error.
    bool Read(Unit* out);

private:
    AVFormatContext* m_format = nullptr;
    AVBSFContext* m_filter = nullptr;
    AVPacket* m_packet = nullptr;
    AVPacket* m_out = nullptr;
    const Medium* m_medium = nullptr;
    int m_stream = -1;
    bool m_eof = false;
};

} // namespace TNX::Mp4
