// Reading a .qzt file set: the opened set (immutable, shared by every reader of the process that
// opens the same unchanged files), a reader with one position per track, and the set's check.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <QString>
#include <QStringList>

#include "archive/qzt_format.h"
#include "platform/base/hresult.h"

namespace TNX {
struct MediaFileRecordHead;
struct MediaFileRecordRun;
} // namespace TNX

namespace TNX::Qzt {

struct TrackInfo {
    std::uint32_t id = 0;
    std::int32_t sourceNumber = 0;
    QString name;
    std::optional<QString> sourceUrl; // none: the track has no source URL
    bool video = false;
    bool audio = false;
};

// What searches decide a record by: the fields of the GOV header it begins with.
struct RecordHead {
    std::uint64_t lastFrameStamp = 0;
    std::uint32_t flags = 0;
    std::uint8_t segment = 0;
    std::uint8_t frameRate = 0; // the header's frame-rate code
    std::uint8_t videoStandard = 0;
    bool isGov = false; // false: the record does not begin with a GOV header; the fields are 0
    bool operator==(const RecordHead&) const = default;
};
// The head of a record from its first bytes (all of them when it is shorter than a GOV header).
RecordHead HeadOfRecord(const std::uint8_t* payload, std::size_t length);

// Where a walk in runs stops a run (IMediaFileRecordRuns): after `until`, and with a period above 0
// at origin + k x period.
struct RunLimits {
    std::int64_t until = 0;
    std::int64_t origin = 0;
    std::int64_t period = 0;
};

struct Entry {
    std::int64_t time = 0;
    std::uint32_t file = 0; // data file number, from 1
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t crc = 0;
    RecordHead head; // when the index carries heads (Archive::CarriesHeads)
};
// Writes an index entry of that version's layout.
void PutEntry(std::uint8_t* p, const Entry& e, std::uint16_t version);

// How the set was found at opening.
enum class Condition {
    Finished, // footer and index verified
    Unfinished, // no footer: the writer did not finish; samples recovered by a scan
    IndexDamaged, // a footer or index that does not verify; samples recovered by a scan
};

// The failure results of reading.
inline constexpr HRESULT kEndOfTrack = HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
inline constexpr HRESULT kNotOpen = E_UNEXPECTED;

// Why a set did not open: which of its files is at fault, and how. Known at once, from the
// catalogue and the files beside it.
enum class Fault {
    None,
    Missing, // there is no file of that name
    NotAFile, // the name is a folder or another thing that is no regular file
    Unreadable, // the file is there but cannot be read (access rights)
    Damaged, // its header or sections do not verify, or it belongs to another set
};
struct OpenFault {
    Fault kind = Fault::None;
    QString file; // the full name of the file at fault: the catalogue or a data file
};

class Archive;

// One head move of a batch (Reader::HeadMoves): the record's time and head, or the move's failure.
struct HeadMove {
    std::int64_t time = 0;
    RecordHead head;
    HRESULT result = S_OK;
};

// Where a whole sample's block lies in the set it was read from, with the fields of its block
// header: a copy whose block header comes out the same can take the block's bytes as they are
// (its padding was read as zeros). Holds the set, so the file stays open.
struct SourceBlock {
    std::shared_ptr<const Archive> set;
    std::uint32_t file = 0; // data file number, from 1
    std::uint64_t offset = 0;
    std::uint32_t track = 0;
    std::int64_t time = 0;
    std::uint32_t length = 0;
    std::uint32_t crc = 0;
    std::uint32_t sequence = 0;
};

// Payload buffers handed back by their last holder, so that the next whole read fills one of
// them instead of a fresh allocation that the kernel must fault in and the vector zero-fill
// (samples run to megabytes; a copy reads thousands). Bounded; thread-safe. A buffer is handed
// out only for a payload near its capacity, so a small sample never holds a large buffer.
std::vector<std::uint8_t> TakePayloadBuffer(std::size_t wanted);
void GivePayloadBuffer(std::vector<std::uint8_t>&& buffer);

// The catalogue name and the data file names of a set, from any of its names.
QString CatalogueName(const QString& path);
QString DataFileName(const QString& cataloguePath, std::uint32_t number);

class Archive {
public:
    // Opens the set whose catalogue is `path`. Sets opened before and unchanged since (same
    // file identity, size and modification time) are shared. Failures: hrFileOpenFailure
    // when the catalogue cannot be read, hrCorruptedData when its header or track table does
    // not verify. A set without a usable index still opens (see condition()). A set of which
    // nothing can be read, because no data file of it is there, does not open (hrCorruptedData).
    // `fault`, when given, names the file that made the open fail (Fault::None on success).
    static HRESULT Open(const QString& path, std::shared_ptr<const Archive>* out, OpenFault* fault = nullptr);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    const QString& Path() const { return m_path; }
    Condition condition() const { return m_condition; }
    // Human-readable faults found at opening (missing files, unreadable blocks); empty when none.
    const QStringList& Problems() const { return m_problems; }
    // The first data file of the opened set that is not read (missing, not a regular file, not
    // readable, its header damaged or of another set): what the set is played without. Fault::None
    // when every one is read.
    OpenFault FirstMemberFault() const;
    const std::uint8_t* SetId() const { return m_setId; }

    // The index holds each record's head (a set of the current version, or one whose index was
    // rebuilt); otherwise heads are read from the data files.
    bool CarriesHeads() const { return m_carriesHeads; }

    const std::vector<TrackInfo>& Tracks() const { return m_tracks; }
    // Position of the track in Tracks(), or -1.
    int TrackPosition(std::uint32_t id) const;
    std::size_t EntryCount(int track) const { return m_index[track].count; }
    Entry EntryAt(int track, std::size_t i) const;
    // The last entry whose time is <= t; the first when t is before it. The track must have one.
    std::size_t FindAt(int track, std::int64_t t) const;

    // Reads the sample of an entry of track `trackId` and checks it against its block header and CRC:
    // hrFileOpenFailure when its file is missing, hrCorruptedData when it does not verify.
    // `origin`, when given, gets the block's header fields and whether its padding is zeros.
    struct BlockOrigin {
        std::uint32_t sequence = 0;
        bool zeroPadding = false;
    };
    HRESULT ReadPayload(std::uint32_t trackId, const Entry& e, std::vector<std::uint8_t>* out,
                        BlockOrigin* origin = nullptr) const;
    // The first headBytes of the sample (all of it when it is shorter): one read of the block
    // header and the head, not of the payload. The block header is checked against the entry;
    // the payload's CRC only when the head is the whole payload.
    HRESULT ReadHead(std::uint32_t trackId, const Entry& e, std::uint32_t headBytes,
                     std::vector<std::uint8_t>* out) const;

    // Whether the entry's block is there to be read: hrFileOpenFailure when its file is missing or
    // not of the set, hrCorruptedData when the file is too short to hold it.
    HRESULT Reachable(const Entry& e) const;

    // Up to `max` head moves of a track that carries heads, from entry `first` in steps of `step`
    // (1 or -1): each entry's time and head, or Reachable's failure, which ends the batch; past
    // either end one kEndOfTrack. `*last` is the last entry moved to. Returns how many were given.
    // Out is HeadMove or the SDK's MediaFileRecordHead, written in place.
    template <class Out>
    std::size_t HeadsFrom(int track, std::size_t first, int step, Out* out, std::size_t max, std::size_t* last) const;
    // The same forward, as runs of entries with equal flags, isGov and segment and stamps that do
    // not run backwards (IMediaFileRecordRuns): an entry after `limits.until` is a run of its own
    // and ends the batch; no run crosses a cut. Returns how many were given.
    std::size_t RunsFrom(int track, std::size_t first, const RunLimits& limits, MediaFileRecordRun* out,
                         std::size_t max, std::size_t* last) const;

    // The catalogue and the data files present, in order.
    std::vector<QString> Files() const;
    std::uint32_t DataFileCount() const { return static_cast<std::uint32_t>(m_data.size()); }

    // What the check needs beyond the public view.
    struct DataFile {
        QString path;
        int fd = -1; // -1 when missing
        std::uint64_t size = 0; // on disk
        std::uint64_t indexedSize = 0;
        std::uint64_t indexedSamples = 0;
        bool belongs = false; // header verified and of this set
        Fault fault = Fault::None; // why it is not read, when it is not
    };
    const std::vector<DataFile>& Data() const { return m_data; }
    std::uint64_t CatalogueSize() const { return m_catSize; }
    // The catalogue's bytes as mapped at opening.
    std::span<const std::uint8_t> CatalogueBytes() const { return {m_map, static_cast<std::size_t>(m_catSize)}; }
    std::uint64_t TracksEnd() const { return m_tracksEnd; }

private:
    Archive() = default;
    HRESULT Load(const QString& path, int fd, std::uint64_t size, OpenFault* fault);
    HRESULT ParseTracks(std::uint64_t* end);
    // The block header and the first `wanted` payload bytes, checked as ReadHead says.
    HRESULT ReadBlock(std::uint32_t trackId, const Entry& e, std::uint32_t wanted, std::vector<std::uint8_t>* out,
                      BlockOrigin* origin = nullptr) const;
    bool ParseIndex(std::uint64_t tracksEnd);
    void OpenDataFiles(std::uint32_t count);
    void Recover();

    struct TrackIndex {
        const std::uint8_t* entries = nullptr; // `stride` bytes each, in the mapping or in `owned`
        std::size_t count = 0;
        std::size_t stride = kEntrySize;
        std::vector<std::uint8_t> owned;
        // Entries [0, reachable) lie within open data files of this set, as Reachable finds; the
        // data files' sizes are those at open, so that holds as long as the set is open.
        std::size_t reachable = 0;
        // Where the index carries heads: the entries of [0, reachable) whose flags, isGov or
        // segment differ from the entry's before, or whose stamp lies before its, in order, so that
        // a walk that asks only when they change passes over each run of equal ones at once.
        std::vector<std::uint32_t> runStarts;
    };

    QString m_path;
    bool m_carriesHeads = true;
    std::uint16_t m_version = 0;
    int m_catFd = -1;
    const std::uint8_t* m_map = nullptr;
    std::uint64_t m_catSize = 0;
    std::uint8_t m_setId[16] = {};
    Condition m_condition = Condition::Finished;
    std::uint64_t m_tracksEnd = 0;
    QStringList m_problems;
    std::vector<TrackInfo> m_tracks;
    std::map<std::uint32_t, int> m_trackPos;
    std::vector<TrackIndex> m_index;
    std::vector<DataFile> m_data;
};

// One file's verdict in a check.
struct FileVerdict {
    QString path;
    bool present = false;
    bool belongs = false; // header verified, of this set, in its place
    bool intact = false; // every complete block (or the catalogue's sections) verified
    bool cutShort = false; // ends in a torn block
};

struct CheckResult {
    bool ran = false;
    bool intact = false; // the whole set verified against its index
    bool damaged = true; // false when the only faults are those of a set cut short
    bool cancelled = false;
    std::vector<FileVerdict> files; // the catalogue first
    QStringList problems;
};

// Reads every byte of the set: file headers, track table, index, every block header and
// payload CRC, and the index against the blocks. `progress` goes 0..100; `cancel` ends it early
// (the result is then not intact).
CheckResult CheckSet(const Archive& set, const std::atomic<bool>& cancel, std::atomic<int>& progress);

// Recording flag bits.
inline constexpr std::uint8_t kRecordingCatalogue = 0x01;
inline constexpr std::uint8_t kRecordingIndexed = 0x02;
inline constexpr std::uint8_t kRecordingIntact = 0x04;
inline constexpr std::uint8_t kRecordingBelongs = 0x08;

struct Sample {
    std::uint32_t track = 0;
    std::int64_t time = 0;
    std::vector<std::uint8_t> payload;
    // The payload's CRC as verified when the whole payload was read; none for a head.
    std::optional<std::uint32_t> crc;
    // The block it was read from, for a whole payload of a block padded with zeros.
    std::optional<SourceBlock> source;
};

// One reading party: an opened set and one position per track. Thread-safe; the check may be
// cancelled and polled from other threads while it runs.
class Reader {
public:
    // `fault` as Archive::Open gives it.
    HRESULT Open(const QString& path, OpenFault* fault = nullptr);
    void Close();
    bool IsOpen() const;
    std::shared_ptr<const Archive> Set() const;

    HRESULT Files(std::vector<QString>* out) const;
    HRESULT TrackIds(std::vector<std::uint32_t>* out) const;
    HRESULT Track(std::uint32_t id, TrackInfo* out) const;
    HRESULT FirstTime(std::uint32_t id, std::int64_t* out) const;
    HRESULT LastTime(std::uint32_t id, std::int64_t* out) const;
    // Moves the track's position to the sample read, also when reading it fails, so that the
    // next move passes over a damaged sample. Next and previous of a track not positioned
    // yet give its first and its last sample.
    HRESULT SampleAt(std::uint32_t id, std::int64_t time, Sample* out);
    HRESULT NextSample(std::uint32_t id, Sample* out);
    HRESULT PreviousSample(std::uint32_t id, Sample* out);
    // The same moves reading only the head of each sample (Archive::ReadHead): what a search
    // that looks at record headers needs, at a cost that does not grow with the payloads.
    HRESULT SampleHeadAt(std::uint32_t id, std::int64_t time, std::uint32_t headBytes, Sample* out);
    HRESULT NextSampleHead(std::uint32_t id, std::uint32_t headBytes, Sample* out);
    HRESULT PreviousSampleHead(std::uint32_t id, std::uint32_t headBytes, Sample* out);
    // Up to `max` head moves at once (step 1: next, -1: previous; with `at` the first move is to
    // the sample at that time), each with the result the single move has; the batch ends after
    // the first that fails. The heads come from the index where it carries them (the data files
    // are then not read), else from head reads. Fails only as a single move fails before it
    // reads (kNotOpen, E_INVALIDARG for an unknown track).
    using HeadMove = Qzt::HeadMove;
    HRESULT HeadMoves(std::uint32_t id, int step, std::optional<std::int64_t> at, std::size_t max,
                      std::vector<HeadMove>* out);
    // The same into `out` (room for `max`), `*count` of them filled; Out is HeadMove or the SDK's
    // MediaFileRecordHead.
    template <class Out>
    HRESULT HeadMoves(std::uint32_t id, int step, std::optional<std::int64_t> at, Out* out, std::size_t max,
                      std::size_t* count);
    // Up to `max` forward runs of head moves (IMediaFileRecordRuns), from a set that carries
    // heads; E_NOTIMPL for one that does not.
    HRESULT RunMoves(std::uint32_t id, const RunLimits& limits, MediaFileRecordRun* out, std::size_t max,
                     std::size_t* count);
    // The sample the track's position is on, whole; kEndOfTrack before any move.
    HRESULT CurrentSample(std::uint32_t id, Sample* out);
    // Up to `max` NextSample moves at once, their records read side by side: each with the
    // sample and the result the single move has, the batch ending after the first that fails
    // and the position left where the single moves leave it. A batch stops early once it holds
    // kRunBytes of records. Fails only as a single move fails before it reads.
    struct SampleMove {
        HRESULT result = S_OK;
        Sample sample;
    };
    static constexpr std::uint64_t kRunBytes = std::uint64_t{16} << 20;
    HRESULT NextSamples(std::uint32_t id, std::size_t max, std::vector<SampleMove>* out);

    HRESULT Check(bool* intact);
    // After a check (one runs when none has): false when the set is only cut short.
    HRESULT IsDamaged(bool* damaged);
    void CancelCheck() { m_cancel.store(true); }
    int CheckProgress() const { return m_progress.load(); }
    HRESULT RecordingFlags(const QString& name, std::uint8_t* flags);

private:
    HRESULT FindTrack(std::uint32_t id, std::shared_ptr<const Archive>* set, int* pos) const;
    // The same with m_mutex held.
    HRESULT TrackLocked(std::uint32_t id, std::shared_ptr<const Archive>* set, int* pos) const;
    HRESULT EdgeTime(std::uint32_t id, bool last, std::int64_t* out) const;
    HRESULT Move(std::uint32_t id, int step, std::optional<std::int64_t> at, Sample* out,
                 std::optional<std::uint32_t> head = std::nullopt);
    // The entry a move goes to, the position set on it; kEndOfTrack when there is none (the
    // position then stays). Under m_mutex.
    // The index a move of `step` (or to `at`) goes to from `current` (none: no move yet); none
    // past either end of the track.
    static std::optional<std::size_t> StepIndex(const Archive& set, int pos, int step, std::optional<std::int64_t> at,
                                                std::optional<std::size_t> current);
    HRESULT Target(const Archive& set, int pos, int step, std::optional<std::int64_t> at, Entry* out);
    static HRESULT ReadSample(const std::shared_ptr<const Archive>& set, std::uint32_t id, const Entry& e,
                              std::optional<std::uint32_t> head, Sample* out);
    HRESULT EnsureChecked();

    // A track read forward whole sample after whole sample has the next one read on a thread
    // of its own while the caller works on the one it got (a copy's write, a decode): the
    // entry's index and the read's result. Only for samples large enough to pay for a thread.
    struct ReadAhead {
        std::size_t index = 0;
        std::future<std::pair<HRESULT, Sample>> result;
    };
    static constexpr std::uint32_t kReadAheadSmallest = 1u << 20;

    mutable std::mutex m_mutex;
    std::shared_ptr<const Archive> m_set;
    std::map<int, std::size_t> m_cursor; // track position -> entry index
    std::map<int, ReadAhead> m_ahead; // track position -> the sample after its cursor
    std::mutex m_checkMutex;
    CheckResult m_check;
    std::atomic<bool> m_cancel{false};
    std::atomic<int> m_progress{0};
};

} // namespace TNX::Qzt
