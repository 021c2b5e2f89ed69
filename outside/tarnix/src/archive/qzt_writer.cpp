/*
 * Writes a .qzt set: a catalogue that begins with the track list and ends with the index and
 * footer, and numbered data files that hold the sample blocks. Create, Start and Finish take a
 * Writer from Empty through Created and Started to Finished. AddSample appends a block to the last
 * data file, copied from the source set where possible, and keeps an index entry in memory until
 * Finish writes them all. A detached thread shares a job queue with the Writer and pushes written
 * data to disk, which holds AddSample to the disk's pace. Cancel only sets a flag and wakes a
 * waiting AddSample.
 */
#include "archive/qzt_writer.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "archive/qzt_format.h"
#include "platform/base/nativepath.h"
#include "tarnix/results.h"

namespace TNX::Qzt {

namespace {

constexpr std::int64_t kUnixTo2000Seconds = 946684800;

// Time in units of 100 ns since the start of 2000, in UTC. One second after that moment the Unix
// clock reads 946684801 s, and the result is 10000000.
std::int64_t Now2000()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100 - kUnixTo2000Seconds * 10000000;
}

void FileHeader(std::uint8_t* h, bool catalogue, std::uint32_t number, const std::uint8_t* setId, std::int64_t created,
                std::uint32_t maxKb, std::uint16_t version)
{
    // Clearing first gives the bytes between the fields a fixed value, which matters because the
    // CRC at the end covers everything in front of it and must be computed last.
    std::memset(h, 0, kFileHeaderSize);
    const auto& magic = catalogue ? kCatalogueMagic : kDataMagic;
    std::memcpy(h, magic.data(), magic.size());
    Put16(h + kFhVersion, version);
    Put16(h + kFhHeaderSize, kFileHeaderSize);
    Put32(h + kFhFileNumber, number);
    std::memcpy(h + kFhSetId, setId, kSetIdSize);
    Put64(h + kFhCreated, static_cast<std::uint64_t>(created));
    Put32(h + kFhMaxFileKb, maxKb);
    Put32(h + kFhCrc, Crc32(h, kFhCrc));
}

void SectionHeader(std::uint8_t* h, std::uint32_t tag, std::uint32_t count, std::span<const std::uint8_t> body)
{
    Put32(h + kShTag, tag);
    Put32(h + kShCount, count);
    Put64(h + kShBodyLength, body.size());
    // The body has its own CRC, and the header's CRC, taken last, covers that one too. Both length
    // and CRC describe the body exactly as passed, so padding added later is not included.
    Put32(h + kShBodyCrc, Crc32(body));
    Put32(h + kShCrc, Crc32(h, kShCrc));
}

long DefaultWrite(int fd, const iovec* iov, int count, std::uint64_t offset)
{
    return static_cast<long>(::pwritev(fd, iov, count, static_cast<off_t>(offset)));
}

long DefaultCopy(int in, std::uint64_t inOffset, int out, std::uint64_t outOffset, std::size_t length)
{
    // With explicit offsets the call leaves the file positions of both descriptors alone, so other
    // users of the source's descriptor are not disturbed.
    loff_t from = static_cast<loff_t>(inOffset), to = static_cast<loff_t>(outOffset);
    return static_cast<long>(::copy_file_range(in, &from, out, &to, length, 0));
}

int DefaultFlush(int fd, std::uint64_t offset, std::uint64_t length, unsigned flags)
{
    return ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), flags);
}

// A copy_file_range failure that only says the kernel or the file systems cannot copy this way.
bool CannotCopy(int error)
{
    return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == EBADF ||
           error == ETXTBSY || error == EPERM;
}

QByteArray Native(const QString& path)
{
    return vt::NativePath(path);
}

} // namespace

// The write-out thread: starts the disk on each window and waits for it, syncs
// finished files, and closes the files it was still to touch once the writer is gone. Its jobs
// run in order; after a cancel only the closes run.
struct Writer::Flusher {
    enum Kind { kWindow, kSync, kClose };
    struct Job {
        int kind;
        int fd;
        std::uint64_t from, to;
        std::uint64_t settleFrom = 0, settleTo = 0; // a window: the one before it, to wait for
    };
    FlushFn flush;
    std::mutex mutex;
    std::condition_variable work, done;
    std::deque<Job> jobs;
    // Jobs finish in the order they were queued, so the count at submission serves as a ticket:
    // job 5 is done once completed reaches 5.
    std::uint64_t submitted = 0, completed = 0;
    bool running = false, stop = false;
    // Atomic because the copying thread and the write-out thread both read it without holding the
    // mutex.
    std::atomic<bool> cancelled{false};

    static void Run(const std::shared_ptr<Flusher>& self)
    {
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->work.wait(lock, [&] { return self->stop || !self->jobs.empty(); });
            // Reached only when stop is set and the queue is empty, so closes that were queued
            // before the stop still run.
            if (self->jobs.empty())
                return;
            const Job job = self->jobs.front();
            self->jobs.pop_front();
            // The disk work runs without the mutex; otherwise Submit, Cancel and the destructor
            // would block for as long as the disk takes.
            lock.unlock();
            if (job.kind == kClose) {
                ::close(job.fd);
            } else if (self->cancelled.load()) {
                // A cancelled set owes no durability.
            } else if (job.kind == kSync) {
                ::fdatasync(job.fd);
            } else {
                // The disk is given this window before the one before it is waited for, so it
                // always has one queued behind the one it is writing and never runs dry
                // between windows.
                self->flush(job.fd, job.from, job.to - job.from, SYNC_FILE_RANGE_WRITE);
                // The first window of a file has none before it and comes with 0 to 0, so there is
                // nothing to wait for.
                if (job.settleTo > job.settleFrom)
                    self->flush(job.fd, job.settleFrom, job.settleTo - job.settleFrom,
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            }
            lock.lock();
            // Jobs skipped after a cancel are counted as well, so the tickets stay in step with
            // the queue.
            ++self->completed;
            self->done.notify_all();
        }
    }
};

// A used-up quota counts as a full disk, and a codes not listed here becomes a general write
// fault. Callers must pass errno before another system call can overwrite it.
HRESULT HresultFromErrno(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return hrDiskFull;
    case EFBIG:
        return hrFileSetSizeLimit;
    case ENOENT:
    case ENOTDIR:
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS:
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case ENOMEM:
        return E_OUTOFMEMORY;
    default:
        return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    }
}

Writer::Writer() : Writer(DefaultWrite, DefaultCopy)
{
}
Writer::Writer(WriteFn write, CopyFn copy, FlushFn flush)
    : m_write(std::move(write)), m_copy(std::move(copy)), m_flusher(std::make_shared<Flusher>())
{
    // An empty function selects sync_file_range, so the thread always has something to call.
    m_flusher->flush = flush ? std::move(flush) : FlushFn(DefaultFlush);
}
// CloseAll comes before stop so that its close jobs are in the queue when the thread checks
// whether it may end. The thread is not joined: it holds its own shared_ptr to the Flusher, which
// therefore outlives the Writer, and a slow disk does not hold up the destructor.
Writer::~Writer()
{
    CloseAll();
    std::lock_guard lock(m_flusher->mutex);
    m_flusher->stop = true;
    m_flusher->work.notify_all();
}

void Writer::CloseAll()
{
    if (m_catFd >= 0)
        ::close(m_catFd);
    m_catFd = -1;
    {
        // A file the write-out thread may still touch is its to close: its number is not
        // given to another file before then.
        std::lock_guard lock(m_flusher->mutex);
        // Also true when no thread was ever started, as both counts are then 0. If they differ,
        // Submit has started the thread, so there is one to run the queued closes.
        const bool idle = m_flusher->completed == m_flusher->submitted;
        for (auto& f : m_files)
            if (f.fd >= 0) {
                if (idle)
                    ::close(f.fd);
                else
                    m_flusher->jobs.push_back({Flusher::kClose, f.fd, 0, 0});
            }
        if (!idle)
            m_flusher->work.notify_all();
    }
    m_files.clear();
}

void Writer::Cancel()
{
    m_flusher->cancelled.store(true);
    // The flag alone is not enough: WaitFor could have just tested it and not yet be asleep, and
    // would miss the notification. Taking the mutex means it is either before its test or already
    // waiting.
    std::lock_guard lock(m_flusher->mutex);
    m_flusher->done.notify_all();
}

bool Writer::Cancelled() const
{
    return m_flusher->cancelled.load();
}

// Queues a job and returns its ticket for WaitFor. The thread is started by the first job, so a
// small set that never fills a window or a second file does without one.
std::uint64_t Writer::Submit(int kind, int fd, std::uint64_t from, std::uint64_t to, std::uint64_t settleFrom,
                             std::uint64_t settleTo)
{
    std::lock_guard lock(m_flusher->mutex);
    if (!m_flusher->running) {
        std::thread(Flusher::Run, m_flusher).detach();
        m_flusher->running = true;
    }
    m_flusher->jobs.push_back({kind, fd, from, to, settleFrom, settleTo});
    m_flusher->work.notify_all();
    return ++m_flusher->submitted;
}

void Writer::WaitFor(std::uint64_t job)
{
    std::unique_lock lock(m_flusher->mutex);
    // A cancel ends the wait without the job being done, so returning from here does not prove
    // that the data is on disk.
    m_flusher->done.wait(lock, [&] { return m_flusher->cancelled.load() || m_flusher->completed >= job; });
}

HRESULT Writer::Create(const QString& pathIn, std::int64_t maxFileKb, std::int32_t maxFiles, std::int64_t totalKb)
{
    if (m_state != State::Empty)
        return E_UNEXPECTED;
    // The upper bound keeps the conversion to bytes far from overflow: 2^36 KB times 1024 is 2^46
    // bytes. Zero is refused for all three limits, while a negative file count or total means no
    // limit of the caller's own.
    if (pathIn.isEmpty() || maxFileKb <= 0 || maxFileKb > (std::int64_t{1} << 36) || maxFiles == 0 ||
        maxFiles > static_cast<std::int32_t>(kMaxDataFiles) || totalKb == 0)
        return E_INVALIDARG;
    QString path = pathIn;
    path.replace(u'\\', u'/');
    // The extension is compared without regard to case: "rec/a" becomes "rec/a.qzt", and
    // "rec/a.QZT" stays as it is.
    if (!path.endsWith(QStringLiteral(".qzt"), Qt::CaseInsensitive))
        path += QStringLiteral(".qzt");
    m_maxFileBytes = static_cast<std::uint64_t>(maxFileKb) * 1024;
    if (m_maxFileBytes < kFileHeaderSize + kBlockHeaderSize)
        m_maxFileBytes = kFileHeaderSize + kBlockHeaderSize; // not even an empty sample would fit otherwise
    m_maxFiles = maxFiles < 0 ? kMaxDataFiles : static_cast<std::uint32_t>(maxFiles);
    // Zero stands for no total limit from here on, which is how AddSample tests it.
    m_totalLimit = totalKb < 0 ? 0 : static_cast<std::uint64_t>(totalKb) * 1024;
    const int fd = ::open(Native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return HresultFromErrno(errno);
    m_catFd = fd;
    m_path = path;
    // The random id goes into the header of the catalogue and of each data file, so files of
    // different sets can be told apart even when their names match.
    std::random_device rd;
    for (std::size_t i = 0; i < kSetIdSize; i += 4)
        Put32(m_setId + i, rd());
    m_created = Now2000();
    m_state = State::Created;
    return S_OK;
}

HRESULT Writer::AddTrack(const TrackInfo& track)
{
    if (m_state != State::Created)
        return E_UNEXPECTED;
    // Ids must be unique, as AddSample finds a track by its id alone. The limits are checked
    // before anything is stored, so a refused track leaves the writer unchanged.
    if (m_trackPos.count(track.id) || m_tracks.size() >= kMaxTracks || track.name.size() > kMaxTextUnits ||
        (track.sourceUrl && track.sourceUrl->size() > kMaxTextUnits))
        return E_INVALIDARG;
    // The map holds the position that m_tracks and m_entries share, so the two must grow together.
    m_trackPos[track.id] = m_tracks.size();
    m_tracks.push_back(track);
    m_entries.emplace_back();
    return S_OK;
}

// Writes all buffers one after the other from offset, carrying on after short writes. It uses up
// the iov array as it goes, so the caller cannot use that array again.
HRESULT Writer::WriteAll(int fd, std::vector<iovec>& iov, std::uint64_t offset)
{
    std::size_t first = 0;
    while (first < iov.size()) {
        const long r = m_write(fd, iov.data() + first, static_cast<int>(iov.size() - first), offset);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return HresultFromErrno(errno);
        }
        if (r == 0)
            return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
        offset += static_cast<std::uint64_t>(r);
        std::size_t left = static_cast<std::size_t>(r);
        // With buffers of 32, 100 and 4 bytes, a write of 50 finishes the first, leaves 18, and
        // moves the second on by 18 to its last 82 bytes. An empty payload's buffer is stepped
        // over here too; left in place as the last one, it would cause a write of 0 bytes, which
        // counts as a failure.
        while (first < iov.size() && left >= iov[first].iov_len)
            left -= iov[first++].iov_len;
        if (first < iov.size()) {
            iov[first].iov_base = static_cast<std::uint8_t*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return S_OK;
}

// Copies a range between files without passing the bytes through this process. S_FALSE means the
// copy did not complete and the caller has to write the whole range itself, over any part already
// copied; real errors and a cancel come back as failures.
HRESULT Writer::CopyAll(int in, std::uint64_t inOffset, int out, std::uint64_t outOffset, std::uint64_t length)
{
    if (!m_copy || in < 0)
        return S_FALSE;
    std::uint64_t done = 0;
    while (done < length) {
        if (Cancelled())
            return E_ABORT;
        // Copying in chunks of at most kCopyChunk lets a cancel take effect between two of them,
        // even for a large sample.
        const long r = m_copy(in, inOffset + done, out, outOffset + done,
                              static_cast<std::size_t>(std::min(length - done, kCopyChunk)));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            if (CannotCopy(errno)) {
                // Not for this pair of files: from now on the bytes are written.
                m_copy = {};
                return S_FALSE;
            }
            return HresultFromErrno(errno);
        }
        if (r == 0)
            return S_FALSE; // the source ended early (changed under us): write what was read
        done += static_cast<std::uint64_t>(r);
    }
    return S_OK;
}

HRESULT Writer::Start()
{
    if (m_state != State::Created)
        return E_UNEXPECTED;
    std::vector<std::uint8_t> body;
    for (const auto& t : m_tracks) {
        const std::size_t at = body.size();
        const std::size_t nameUnits = static_cast<std::size_t>(t.name.size());
        const std::size_t urlUnits = t.sourceUrl ? static_cast<std::size_t>(t.sourceUrl->size()) : 0;
        // Text is stored as 2-byte units, the URL straight after the name: behind a name of 3
        // units it starts 6 bytes into the text. The record is padded to 4 so that the next one
        // starts aligned.
        body.resize(at + Padded(kTrackRecordSize + 2 * (nameUnits + urlUnits), 4), 0);
        std::uint8_t* r = body.data() + at;
        Put32(r, t.id);
        Put32(r + 4, static_cast<std::uint32_t>(t.sourceNumber));
        // Without the URL flag an absent URL would look the same as an empty one, as both have
        // length 0.
        r[8] = static_cast<std::uint8_t>((t.video ? kTrackVideo : 0) | (t.audio ? kTrackAudio : 0) |
                                         (t.sourceUrl ? kTrackHasUrl : 0));
        Put32(r + 12, static_cast<std::uint32_t>(nameUnits));
        Put32(r + 16, static_cast<std::uint32_t>(urlUnits));
        for (std::size_t k = 0; k < nameUnits; ++k)
            Put16(r + kTrackRecordSize + 2 * k, t.name[static_cast<qsizetype>(k)].unicode());
        for (std::size_t k = 0; k < urlUnits; ++k)
            Put16(r + kTrackRecordSize + 2 * (nameUnits + k), (*t.sourceUrl)[static_cast<qsizetype>(k)].unicode());
    }
    std::vector<std::uint8_t> head(kFileHeaderSize + kSectionHeaderSize);
    FileHeader(head.data(), true, 0, m_setId, m_created, static_cast<std::uint32_t>(m_maxFileBytes / 1024), m_version);
    SectionHeader(head.data() + kFileHeaderSize, kTracksTag, static_cast<std::uint32_t>(m_tracks.size()), body);
    // Padded only after the section header was made, so the header's length and CRC cover the
    // records alone. The buffers are listed after this, because resizing can move the body.
    body.resize(Padded(body.size(), 8), 0);
    std::vector<iovec> iov = {{head.data(), head.size()}, {body.data(), body.size()}};
    if (HRESULT hr = WriteAll(m_catFd, iov, 0); FAILED(hr)) {
        m_state = State::Failed;
        return hr;
    }
    // The index will go here, right behind the padded track list; Finish also cuts back to this
    // size when writing the index fails.
    m_catSize = head.size() + body.size();
    if (::fdatasync(m_catFd) != 0) {
        m_state = State::Failed;
        return HresultFromErrno(errno);
    }
    m_state = State::Started;
    return S_OK;
}

HRESULT Writer::OpenNextDataFile()
{
    // Numbers start at 1 and follow from the files opened so far. A file joins m_files only once
    // its header is written, so after a failure the same number is used again.
    const std::uint32_t number = static_cast<std::uint32_t>(m_files.size()) + 1;
    const QString name = DataFileName(m_path, number);
    const int fd = ::open(Native(name).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return HresultFromErrno(errno);
    std::uint8_t h[kFileHeaderSize];
    FileHeader(h, false, number, m_setId, m_created, static_cast<std::uint32_t>(m_maxFileBytes / 1024), m_version);
    std::vector<iovec> iov = {{h, sizeof h}};
    if (HRESULT hr = WriteAll(fd, iov, 0); FAILED(hr)) {
        ::close(fd);
        ::unlink(Native(name).constData());
        return hr;
    }
    if (!m_files.empty())
        Submit(Flusher::kSync, m_files.back().fd, 0, 0); // a finished file is not rewritten; push it out early
    m_files.push_back({fd, kFileHeaderSize, 0, 0, 0});
    m_setBytes += kFileHeaderSize;
    return S_OK;
}

HRESULT Writer::AddSample(std::uint32_t trackId, std::int64_t time, std::span<const std::uint8_t> payload,
                          std::optional<std::uint32_t> knownCrc, const SourceBlock* source)
{
    if (m_state != State::Started)
        return E_UNEXPECTED;
    if (Cancelled())
        return E_ABORT;
    const auto it = m_trackPos.find(trackId);
    if (it == m_trackPos.end() || payload.size() > 0xFFFFFFFFu)
        return E_INVALIDARG;
    auto& entries = m_entries[it->second];
    // Times within a track may repeat but not go back; different tracks can be interleaved in any
    // way.
    if (!entries.empty() && time < entries.back().time)
        return E_INVALIDARG;
    const std::uint64_t block = BlockSize(payload.size());
    // A block that does not fit even into an empty file is refused here, before a new file is
    // opened for it in vain.
    if (kFileHeaderSize + block > m_maxFileBytes)
        return hrFileSetSizeLimit;
    // Blocks are never split across files. With a limit of 1048576 bytes and 1000000 in use, a
    // block of 48576 still fits exactly, and one of 48584 opens the next file.
    const bool roll = m_files.empty() || m_files.back().size + block > m_maxFileBytes;
    if (roll && m_files.size() >= m_maxFiles)
        return hrFileSetSizeLimit;
    // The total counts data file headers and blocks, not the catalogue, and includes the header of
    // a file about to be opened.
    if (m_totalLimit && m_setBytes + block + (roll ? kFileHeaderSize : 0) > m_totalLimit)
        return hrFileSetSizeLimit;
    if (roll)
        if (HRESULT hr = OpenNextDataFile(); FAILED(hr))
            return hr;
    // Taken only now, since opening a file can move the elements of m_files and would leave an
    // earlier reference dangling.
    File& f = m_files.back();
    std::uint8_t h[kBlockHeaderSize];
    const std::uint32_t crc = knownCrc ? *knownCrc : Crc32(payload);
    Put32(h + kBhMagic, kBlockMagic);
    Put32(h + kBhTrack, trackId);
    Put64(h + kBhTime, static_cast<std::uint64_t>(time));
    Put32(h + kBhLength, static_cast<std::uint32_t>(payload.size()));
    Put32(h + kBhCrc, crc);
    Put32(h + kBhSequence, static_cast<std::uint32_t>(entries.size()));
    Put32(h + kBhHeaderCrc, Crc32(h, kBhHeaderCrc));
    // The source's block is these same bytes when its header is: copy it file to file.
    HRESULT hr = S_FALSE;
    // These are the values that make up a block header, so when they agree the stored block can be
    // taken whole. The sequence must match as well: a cut beginning at source sample 40 has 40
    // there and 0 here, so its blocks are written anew. File numbers start at 1, hence the range
    // check and the -1.
    if (source && source->set && source->track == trackId && source->time == time && source->length == payload.size() &&
        source->crc == crc && source->sequence == entries.size() && source->file >= 1 &&
        source->file <= source->set->Data().size())
        hr = CopyAll(source->set->Data()[source->file - 1].fd, source->offset, f.fd, f.size, block);
    if (hr == S_FALSE) {
        static const std::uint8_t zeros[kBlockAlign] = {};
        std::vector<iovec> iov = {{h, sizeof h}, {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
        if (const std::uint64_t pad = block - kBlockHeaderSize - payload.size())
            iov.push_back({const_cast<std::uint8_t*>(zeros), pad});
        hr = WriteAll(f.fd, iov, f.size);
    }
    if (FAILED(hr)) {
        // Cut off what part of the block reached the disk, so the file ends on a whole block.
        if (::ftruncate(f.fd, static_cast<off_t>(f.size)) != 0)
            m_state = State::Failed;
        return hr;
    }
    // Recorded before the size grows, because f.size is still the offset at which this block
    // starts.
    entries.push_back({time, static_cast<std::uint32_t>(m_files.size()), f.size,
                       static_cast<std::uint32_t>(payload.size()), crc, HeadOfRecord(payload.data(), payload.size())});
    f.size += block;
    ++f.samples;
    m_setBytes += block;
    // Start the disk on what is written so far and wait until the window started before it is
    // written out: a copy faster than the disk would otherwise leave the final sync waiting for
    // all it got ahead by. The write-out thread starts this window before it waits for that
    // one, and a cancel ends the copy's wait at once; the sample is written either way. A
    // failure here is the final sync's to report.
    if (f.size - f.flushed >= Writer::kWriteBehind) {
        // If windows end at 100 and then 200, the first job starts 0 to 100 and waits for nothing;
        // the second starts 100 to 200 and waits for 0 to 100. The writer is thus at most about
        // two windows ahead of the disk.
        const std::uint64_t job = Submit(Flusher::kWindow, f.fd, f.flushed, f.size, f.settled, f.flushed);
        f.settled = f.flushed;
        f.flushed = f.size;
        WaitFor(job);
    }
    return S_OK;
}

HRESULT Writer::SetVersion(std::uint16_t version)
{
    // The version is written into the file headers and sets the size of the index entries, so it
    // cannot change once Start has written the catalogue header.
    if (m_state != State::Empty && m_state != State::Created)
        return E_UNEXPECTED;
    if (version < kVersionPlainIndex || version > kVersion)
        return E_INVALIDARG;
    m_version = version;
    return S_OK;
}

HRESULT Writer::Finish()
{
    // A set without samples may be finished straight from Created; the track list still has to be
    // written first.
    if (m_state == State::Created)
        if (HRESULT hr = Start(); FAILED(hr))
            return hr;
    if (m_state != State::Started)
        return E_UNEXPECTED;
    // The data files are synced before the index is written, so a finished index does not point at
    // data that could still be lost. After a cancel this wait is skipped.
    for (auto& f : m_files)
        if (!Cancelled() && ::fdatasync(f.fd) != 0)
            return HresultFromErrno(errno);
    const std::size_t files = m_files.size(), tracks = m_tracks.size();
    std::size_t total = 0;
    for (const auto& e : m_entries)
        total += e.size();
    // The index body is laid out as counts, file records, track records, padding to 8, then the
    // entries of all tracks, track by track.
    const std::size_t entriesAt =
        Padded(kIndexCountsSize + files * kIndexFileRecordSize + tracks * kIndexTrackRecordSize, 8);
    const std::size_t entrySize = EntrySizeOf(m_version);
    std::vector<std::uint8_t> body(entriesAt + total * entrySize, 0);
    Put32(body.data(), static_cast<std::uint32_t>(files));
    Put32(body.data() + 4, static_cast<std::uint32_t>(tracks));
    for (std::size_t i = 0; i < files; ++i) {
        Put64(body.data() + kIndexCountsSize + i * kIndexFileRecordSize, m_files[i].size);
        Put64(body.data() + kIndexCountsSize + i * kIndexFileRecordSize + 8, m_files[i].samples);
    }
    std::size_t at = entriesAt;
    for (std::size_t t = 0; t < tracks; ++t) {
        std::uint8_t* r = body.data() + kIndexCountsSize + files * kIndexFileRecordSize + t * kIndexTrackRecordSize;
        Put32(r, m_tracks[t].id);
        Put64(r + 8, m_entries[t].size());
        // Offset of the track's first entry from the start of the body. If the first track has 3
        // entries, the second one's begin 3 * entrySize after entriesAt.
        Put64(r + 16, at);
        for (const Entry& e : m_entries[t]) {
            PutEntry(body.data() + at, e, m_version);
            at += entrySize;
        }
    }
    std::uint8_t sh[kSectionHeaderSize];
    SectionHeader(sh, kIndexTag, static_cast<std::uint32_t>(tracks), body);
    std::uint8_t ft[kFooterSize] = {};
    std::memcpy(ft, kFooterMagic.data(), kFooterMagic.size());
    // The footer gives the position of the index and its own, both from the start of the
    // catalogue. m_catSize is not moved on, so after a failed write the index can be tried again
    // at the same place.
    Put64(ft + kFtIndexOffset, m_catSize);
    Put64(ft + kFtFooterOffset, m_catSize + sizeof sh + body.size());
    Put32(ft + kFtCrc, Crc32(ft, kFtCrc));
    std::vector<iovec> iov = {{sh, sizeof sh}, {body.data(), body.size()}, {ft, sizeof ft}};
    if (HRESULT hr = WriteAll(m_catFd, iov, m_catSize); FAILED(hr)) {
        // Without its index the set still opens by a scan; leave no half index behind.
        if (::ftruncate(m_catFd, static_cast<off_t>(m_catSize)) != 0)
            m_state = State::Failed;
        return hr;
    }
    if (!Cancelled() && ::fdatasync(m_catFd) != 0)
        return HresultFromErrno(errno);
    m_state = State::Finished;
    CloseAll();
    return S_OK;
}

} // namespace TNX::Qzt
