// Writing a .qzt file set. Samples are appended to data files as self-describing blocks, so a
// set whose writer never finished (a crash, a lost disk) is recovered by a scan; Finish adds
// the index that lets readers open without reading the samples.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <QString>

#include "archive/qzt_archive.h"
#include "platform/base/hresult.h"

struct iovec;

namespace TNX::Qzt {

class Writer {
public:
    // Writes the vectors at the offset like pwritev; tests put a failing disk in its place.
    using WriteFn = std::function<long(int fd, const iovec* iov, int count, std::uint64_t offset)>;
    // Copies bytes from one file to another at the offsets like copy_file_range: the bytes
    // copied, or -1 with errno.
    using CopyFn =
        std::function<long(int in, std::uint64_t inOffset, int out, std::uint64_t outOffset, std::size_t length)>;
    // Starts or waits for the write-out of a range like sync_file_range (its flags); 0 or -1.
    using FlushFn = std::function<int(int fd, std::uint64_t offset, std::uint64_t length, unsigned flags)>;

    // How much a data file gathers before its write-out is started; the window before it is
    // waited for then (by a thread of the writer's own, so a cancel need not wait with it). So
    // the sync that ends a set waits for no more than two windows and the two samples that
    // overran them. Large enough that the disk gets requests of its largest size.
    static constexpr std::uint64_t kWriteBehind = std::uint64_t{16} << 20;
    // The most one copy in the kernel moves before the cancel is looked at again.
    static constexpr std::uint64_t kCopyChunk = std::uint64_t{2} << 20;

    Writer();
    // Without a copy function every byte goes through `write`; without a flush function the
    // kernel's is used.
    explicit Writer(WriteFn write, CopyFn copy = {}, FlushFn flush = {});
    // An unfinished set stays on disk as it is (recoverable). Never waits for the disk: files
    // still in the write-out thread's hands are closed by it.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // maxFileKb: the limit of each data file in kilobytes (> 0). maxFiles: at most that many
    // data files (negative: the format's 999). totalKb: a limit for the whole set in kilobytes
    // (negative: none). Creates the catalogue (an earlier one of the name is replaced).
    // E_INVALIDARG for bad values; the file system's failure otherwise.
    HRESULT Create(const QString& path, std::int64_t maxFileKb, std::int32_t maxFiles = -1, std::int64_t totalKb = -1);
    // Before Start; E_INVALIDARG for an id already added, E_UNEXPECTED after Start.
    HRESULT AddTrack(const TrackInfo& track);
    // Writes the catalogue's header and track table (durably, so a later crash still leaves a
    // recoverable set).
    HRESULT Start();
    // E_INVALIDARG for an unknown track or a time before the track's last sample;
    // hrFileSetSizeLimit when the set cannot hold the sample within its limits; hrDiskFull
    // when the disk is full (the sample is then not written; the set stays consistent).
    // `crc`: the payload's CRC when the caller has verified it already (a sample read from a
    // set); computed here otherwise. `source`: the block the payload was read from; when the
    // block this writes would be the same bytes, they are copied file to file (in the kernel
    // where it can), else written from `payload`.
    HRESULT AddSample(std::uint32_t trackId, std::int64_t time, std::span<const std::uint8_t> payload,
                      std::optional<std::uint32_t> crc = std::nullopt, const SourceBlock* source = nullptr);
    // Writes a set that readers of the first version read too (an index without record heads);
    // before Start. E_INVALIDARG for a version this writer does not write.
    HRESULT SetVersion(std::uint16_t version);
    // Syncs the data files and writes the index and footer. Starts first when not started.
    // After a cancel the index of what was written is still written, but nothing is synced.
    HRESULT Finish();
    // From any thread: a copy or a wait for the disk in progress stops at its next chunk (the
    // block it was writing is cut off again), later samples answer E_ABORT, and Finish no longer
    // waits for the disk.
    void Cancel();

    const QString& CataloguePath() const { return m_path; }
    std::size_t TrackCount() const { return m_tracks.size(); }
    bool Started() const { return m_state == State::Started; }

private:
    enum class State { Empty, Created, Started, Finished, Failed };
    HRESULT WriteAll(int fd, std::vector<iovec>& iov, std::uint64_t offset);
    // S_FALSE when the copy cannot be made here (nothing is then owed: the caller writes).
    HRESULT CopyAll(int in, std::uint64_t inOffset, int out, std::uint64_t outOffset, std::uint64_t length);
    HRESULT OpenNextDataFile();
    void CloseAll();
    bool Cancelled() const;
    struct Flusher;
    // Hands a job to the write-out thread (started at the first); its number. A window's job
    // also waits for the range [settleFrom, settleTo) written out before.
    std::uint64_t Submit(int kind, int fd, std::uint64_t from, std::uint64_t to, std::uint64_t settleFrom = 0,
                         std::uint64_t settleTo = 0);
    // Until the job is done or the writer is cancelled.
    void WaitFor(std::uint64_t job);

    WriteFn m_write;
    CopyFn m_copy;
    State m_state = State::Empty;
    QString m_path;
    std::uint64_t m_maxFileBytes = 0;
    std::uint32_t m_maxFiles = 0;
    std::uint64_t m_totalLimit = 0; // 0: none
    std::uint8_t m_setId[16] = {};
    std::int64_t m_created = 0;
    int m_catFd = -1;
    std::uint64_t m_catSize = 0;
    std::vector<TrackInfo> m_tracks;
    std::map<std::uint32_t, std::size_t> m_trackPos;
    std::vector<std::vector<Entry>> m_entries; // per track
    struct File {
        int fd = -1;
        std::uint64_t size = 0;
        std::uint64_t samples = 0;
        std::uint64_t flushed = 0; // written out up to here (asked for, not waited on)
        std::uint64_t settled = 0; // the start of the last window asked for, whose wait is owed
    };
    std::vector<File> m_files;
    std::uint64_t m_setBytes = 0;
    std::uint16_t m_version = kVersion;
    std::shared_ptr<Flusher> m_flusher; // shared with its thread, which may outlive the writer
};

// The HRESULT of a file-system errno.
HRESULT HresultFromErrno(int error);

} // namespace TNX::Qzt
