/*
 * Opens a set made of one memory-mapped catalogue and its numbered data files, finds samples by
 * track and time through the catalogue's index, and checks what it reads with CRC-32.
 * Archive::Open shares a loaded Archive between callers through a process-wide cache. Loading
 * checks the file header, the track table and the index in that order, and rebuilds the index by
 * scanning the data files when it is absent or does not verify. Reader keeps one position per
 * track under a mutex: a move picks its entry under the lock, and sample payloads are read after
 * the lock is let go. CheckSet reads the whole set again and compares it with the index.
 */
#include "archive/qzt_archive.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QFileInfo>

#include "archive/qzt_format.h"
#include "platform/base/nativepath.h"
#include "records/format.h"
#include "tarnix/archive.h"
#include "tarnix/results.h"

namespace TNX::Qzt {

// `crc` is the running value, so data can be summed in pieces by passing each result to the next
// call. CheckSet does this for payloads larger than its buffer.
std::uint32_t Crc32(const void* data, std::size_t length, std::uint32_t crc)
{
    // zlib's CRC-32 (the same values), computed with the processor's carry-less multiply where
    // it has one: every sample read or written goes through here.
    return libdeflate_crc32(crc, data, length);
}

namespace {

bool EndsWithCi(const QString& s, const QString& tail)
{
    return s.endsWith(tail, Qt::CaseInsensitive);
}

QString Stem(const QString& cataloguePath)
{
    return EndsWithCi(cataloguePath, QStringLiteral(".qzt")) ? cataloguePath.left(cataloguePath.size() - 4)
                                                             : cataloguePath;
}

QByteArray Native(const QString& path)
{
    return vt::NativePath(path);
}

// Runs fn(worker, i) for every i below `count`, on the calling thread (worker 0) and up to
// kSideWorkers - 1 more, one more for each MiB of `bytes`. Copying out of the page cache and
// summing are bound by one core's pace; a few cores side by side each add about as much again.
constexpr std::size_t kSideWorkers = 4;
// Items are handed out one at a time, so their order across workers is not fixed. fn runs on
// several threads at once and may write only to what belongs to its own i or worker number. It
// must not throw, because an exception leaving a std::thread ends the process.
template <class Fn> void SideBySide(std::size_t count, std::uint64_t bytes, Fn&& fn)
{
    // The smallest of the three bounds wins. 10 items of 5 MiB in all give min(3, 9, 5) = 3
    // helpers, 2.5 MiB give 2, and anything under 1 MiB stays on the calling thread. The zero test
    // keeps count - 1 from wrapping.
    const std::size_t helpers =
        count == 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>({kSideWorkers - 1, count - 1, bytes >> 20}));
    std::atomic<std::size_t> next{0};
    const auto work = [&](std::size_t worker) {
        for (std::size_t i; (i = next.fetch_add(1)) < count;)
            fn(worker, i);
    };
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w <= helpers; ++w) {
        try {
            threads.emplace_back(work, w);
        } catch (const std::system_error&) {
            break; // the others do its share
        }
    }
    // The calling thread works before it joins, so the whole job gets done even if not one helper
    // could be started.
    work(0);
    for (std::thread& t : threads)
        t.join();
}

// The most blocks the check takes in one run (besides Reader::kRunBytes).
constexpr std::size_t kRunBlocks = 256;

// pread until done; the bytes read (short only at the end of the file or on an error).
std::size_t ReadFully(int fd, void* buf, std::size_t n, std::uint64_t off)
{
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, static_cast<std::uint8_t*>(buf) + got, n - got, static_cast<off_t>(off + got));
        // A signal that interrupts the call before any byte arrived is not an error; the same
        // range is asked for again.
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// The CRC covers the bytes ahead of its own field. `number` ties a data file to its place in the
// set: file 2 copied under the name of file 3 fails here, because its header still says 2. The
// catalogue is checked with number 0.
bool FileHeaderValid(const std::uint8_t* h, bool catalogue, std::uint32_t number)
{
    const auto& magic = catalogue ? kCatalogueMagic : kDataMagic;
    const std::uint16_t version = Get16(h + kFhVersion);
    return std::memcmp(h, magic.data(), magic.size()) == 0 && version >= kVersionPlainIndex && version <= kVersion &&
           Get16(h + kFhHeaderSize) == kFileHeaderSize && Get32(h + kFhFileNumber) == number &&
           Get32(h + kFhCrc) == Crc32(h, kFhCrc);
}

struct BlockHeader {
    std::uint32_t track;
    std::int64_t time;
    std::uint32_t length;
    std::uint32_t crc;
    std::uint32_t sequence;
};

// The header's CRC covers the bytes before the CRC field and says nothing about the payload, whose
// own checksum is handed on in out->crc. *out is left untouched on failure.
bool ParseBlockHeader(const std::uint8_t* h, BlockHeader* out)
{
    if (Get32(h + kBhMagic) != kBlockMagic || Get32(h + kBhHeaderCrc) != Crc32(h, kBhHeaderCrc))
        return false;
    *out = {Get32(h + kBhTrack), static_cast<std::int64_t>(Get64(h + kBhTime)), Get32(h + kBhLength), Get32(h + kBhCrc),
            Get32(h + kBhSequence)};
    return true;
}

// The next offset at or after `from` (8-aligned relative to the file start) holding a block
// header that verifies and fits the file.
std::optional<std::uint64_t> FindNextBlock(int fd, std::uint64_t from, std::uint64_t size)
{
    constexpr std::size_t kChunk = 64 << 10;
    // The extra header's length lets a header that starts at the very end of the 64 KiB chunk
    // still be parsed whole.
    std::vector<std::uint8_t> buf(kChunk + kBlockHeaderSize);
    from = Padded(from, kBlockAlign);
    while (from + kBlockHeaderSize <= size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - from));
        const std::size_t got = ReadFully(fd, buf.data(), want, from);
        if (got < kBlockHeaderSize)
            return std::nullopt;
        for (std::size_t i = 0; i + kBlockHeaderSize <= got; i += kBlockAlign) {
            BlockHeader bh;
            // A matching magic is not enough, since payload bytes may contain it by chance. The
            // header CRC and the test that the block ends within the file weed such places out.
            if (ParseBlockHeader(buf.data() + i, &bh) && from + i + BlockSize(bh.length) <= size)
                return from + i;
        }
        // A short read means the end of the file or an error, and every position it could hold has
        // been tried by now.
        if (got < want)
            return std::nullopt;
        // Go on after the last position tried; the chunks overlap so no header is split.
        from += ((got - kBlockHeaderSize) / kBlockAlign + 1) * kBlockAlign;
    }
    return std::nullopt;
}

bool AllZero(const std::uint8_t* p, std::size_t n)
{
    return std::all_of(p, p + n, [](std::uint8_t v) { return v == 0; });
}

Fault OpenErrorFault(int error)
{
    return error == ENOENT || error == ENOTDIR ? Fault::Missing : error == EISDIR ? Fault::NotAFile : Fault::Unreadable;
}

// Opens data file n of the set into d (its path set): its size, whether it belongs to the set,
// and when not, why.
void OpenDataFile(Archive::DataFile& d, std::uint32_t n, const std::uint8_t* setId)
{
    // Without O_NONBLOCK a FIFO put in the file's place would hold the open until a writer came;
    // a regular file reads the same either way, and anything else is refused below.
    d.fd = ::open(Native(d.path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (d.fd < 0) {
        d.fault = OpenErrorFault(errno);
        return;
    }
    // From here on d.fd stays open even when the file is refused, so users of a DataFile have to
    // test both fd and belongs.
    struct stat st {};
    std::uint8_t h[kFileHeaderSize];
    const bool regular = ::fstat(d.fd, &st) == 0 && S_ISREG(st.st_mode);
    d.size = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
    // The header must verify, carry number n and hold the set id of the catalogue. The comparisons
    // run left to right, so h is looked at only after it was read in full.
    d.belongs = regular && ReadFully(d.fd, h, sizeof h, 0) == sizeof h && FileHeaderValid(h, false, n) &&
                std::memcmp(h + kFhSetId, setId, kSetIdSize) == 0;
    if (!d.belongs)
        d.fault = regular ? Fault::Damaged : Fault::NotAFile;
}

// The process's opened sets, keyed by the catalogue's identity and state.
std::mutex g_cacheMutex;
// The weak pointers do not keep a set alive: it closes when its last user lets it go, and the
// entry left behind is swept out at the next load.
std::map<std::string, std::weak_ptr<const Archive>> g_cache;

} // namespace

// Writes 24 bytes for the plain version and the record's head after them for the later one. The
// file number and the offset share one 64-bit word, so the offset must stay below bit
// kLocationFileShift or it would run into the file number. EntryAt is the reverse.
void PutEntry(std::uint8_t* p, const Entry& e, std::uint16_t version)
{
    Put64(p, static_cast<std::uint64_t>(e.time));
    Put64(p + 8, (std::uint64_t{e.file} << kLocationFileShift) | e.offset);
    Put32(p + 16, e.length);
    Put32(p + 20, e.crc);
    if (version == kVersionPlainIndex)
        return;
    Put64(p + kEnLastFrameStamp, e.head.lastFrameStamp);
    Put32(p + kEnFlags, e.head.flags);
    p[kEnSegment] = e.head.segment;
    p[kEnFrameRate] = e.head.frameRate;
    p[kEnVideoStandard] = e.head.videoStandard;
    p[kEnIsGov] = e.head.isGov ? 1 : 0;
}

// A record that is too short or does not start with such a header gives a default-built head,
// which is a normal result and not an error. The length is tested first, so the fields are not
// read from a record shorter than the header.
RecordHead HeadOfRecord(const std::uint8_t* payload, std::size_t length)
{
    RecordHead h;
    // What a reader of the records takes for a GOV header: the zero word, the magic and the length.
    if (length < kGovLength || Get32(payload + kGovZero) != 0 || Get32(payload + kGovMagic) != kGovMagicWord ||
        Get16(payload + kGovHeaderLength) != kGovLength)
        return h;
    h.isGov = true;
    h.lastFrameStamp = Get64(payload + kGovLastFrameStamp);
    h.flags = Get32(payload + kGovFlags);
    h.segment = payload[kGovSegment];
    h.frameRate = payload[kGovFrameRate];
    h.videoStandard = payload[kGovVideoStandard];
    return h;
}

// For "cam.001.qzd", 11 characters long, the dot is found at 3 and the digits at 4 to 6, which
// gives "cam.qzt". A name that does not fit the pattern comes back unchanged.
QString CatalogueName(const QString& path)
{
    // "<stem>.NNN.qzd" names a data file of "<stem>.qzt".
    if (EndsWithCi(path, QStringLiteral(".qzd")) && path.size() > 8 && path[path.size() - 8] == u'.') {
        const QString digits = path.mid(path.size() - 7, 3);
        bool ok = false;
        digits.toUInt(&ok);
        if (ok)
            return path.left(path.size() - 8) + QStringLiteral(".qzt");
    }
    return path;
}

// "cam.qzt" with number 7 gives "cam.007.qzd". A catalogue name without the .qzt ending is used
// whole as the stem.
QString DataFileName(const QString& cataloguePath, std::uint32_t number)
{
    return Stem(cataloguePath) + QStringLiteral(".%1.qzd").arg(number, 3, 10, QLatin1Char('0'));
}

// On failure *out is null and *fault, when given, names the file and the reason. On success the
// set may be one already open elsewhere in the process, so it is handed out as const and must be
// treated as shared.
HRESULT Archive::Open(const QString& pathIn, std::shared_ptr<const Archive>* out, OpenFault* fault)
{
    OpenFault ignored;
    OpenFault& why = fault ? *fault : ignored;
    why = {};
    if (!out)
        return E_POINTER;
    out->reset();
    if (pathIn.isEmpty())
        return E_INVALIDARG;
    QString path = pathIn;
    // As for the data files: a FIFO does not hold the open, and only a regular file is taken.
    int fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && path.contains(u'\\')) {
        // Callers hand over Windows-style names; the same file with our separator.
        path.replace(u'\\', u'/');
        fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    }
    // errno is saved before the Qt call below, which may make system calls of its own and
    // overwrite it.
    const int openError = errno;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (fd < 0) {
        why = {OpenErrorFault(openError), absolute};
        return hrFileOpenFailure;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = {Fault::NotAFile, absolute};
        return hrFileOpenFailure;
    }
    // Device and inode identify the file, while size and modification time its state, so a
    // catalogue that has changed is loaded anew while earlier readers keep the set they have. The
    // path belongs to the key because the data files' names are derived from it: two hard links to
    // one catalogue may have different neighbours.
    const std::string key = std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
                            std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
                            std::to_string(st.st_mtim.tv_nsec) + ':' + absolute.toStdString();
    // Held through Load, so two threads opening the same catalogue do not both load it. The second
    // one waits and then finds the first one's set.
    std::lock_guard lock(g_cacheMutex);
    if (auto it = g_cache.find(key); it != g_cache.end()) {
        // The lock fails when the last user has already let the set go, and then it is loaded
        // again. A set found here keeps the data files it opened the first time; they are not
        // looked at anew.
        if (auto shared = it->second.lock()) {
            ::close(fd);
            *out = std::move(shared);
            return S_OK;
        }
    }
    // Load stores fd in the object before it does anything else, so from this call on the Archive
    // owns it and fd must not be closed here.
    std::shared_ptr<Archive> set(new Archive());
    const HRESULT hr = set->Load(absolute, fd, static_cast<std::uint64_t>(st.st_size), &why);
    if (FAILED(hr))
        return hr; // the destructor closes fd
    // Expired entries are dropped on each successful load, which keeps the map from growing with
    // every catalogue ever opened.
    for (auto it = g_cache.begin(); it != g_cache.end();)
        it = it->second.expired() ? g_cache.erase(it) : std::next(it);
    g_cache[key] = set;
    *out = std::move(set);
    return S_OK;
}

// Also runs for a set whose Load stopped half way, hence the tests: the catalogue may not be
// mapped and a data file may not have been opened.
Archive::~Archive()
{
    if (m_map)
        ::munmap(const_cast<std::uint8_t*>(m_map), m_catSize);
    if (m_catFd >= 0)
        ::close(m_catFd);
    for (auto& d : m_data)
        if (d.fd >= 0)
            ::close(d.fd);
}

// A damaged index is not a failure, since Recover makes up for it. What does fail is a bad header
// or track table, or a set in which not one data file can be read.
HRESULT Archive::Load(const QString& path, int fd, std::uint64_t size, OpenFault* fault)
{
    m_path = path;
    m_catFd = fd;
    m_catSize = size;
    auto catalogue = [&](Fault kind, HRESULT hr) {
        *fault = {kind, m_path};
        return hr;
    };
    // With this much present, ParseTracks can read the first section header straight away, and its
    // m_catSize - bodyStart cannot wrap.
    if (size < kFileHeaderSize + kSectionHeaderSize)
        return catalogue(Fault::Damaged, hrCorruptedData);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return catalogue(Fault::Unreadable, hrFileOpenFailure);
    m_map = static_cast<const std::uint8_t*>(map);
    if (!FileHeaderValid(m_map, true, 0))
        return catalogue(Fault::Damaged, hrCorruptedData);
    std::memcpy(m_setId, m_map + kFhSetId, kSetIdSize);
    m_version = Get16(m_map + kFhVersion);
    m_carriesHeads = m_version != kVersionPlainIndex;
    if (const HRESULT hr = ParseTracks(&m_tracksEnd); FAILED(hr))
        return catalogue(Fault::Damaged, hr);
    // One TrackIndex per track, at the same position as in m_tracks. Both ParseIndex and Recover
    // fill them by that position, so this has to come before them.
    m_index.resize(m_tracks.size());
    if (!ParseIndex(m_tracksEnd))
        Recover();
    // The data files are fixed while the set is open: which entries lie within them, and where
    // among those the runs of equal heads start, is found once here rather than on every walk.
    for (std::size_t t = 0; t < m_index.size(); ++t) {
        TrackIndex& ix = m_index[t];
        const bool heads = ix.stride == kEntrySize;
        // `reachable` counts the unbroken row of good entries from the start. If entries 0 to 99
        // are fine and 100 lies in a missing file it stays 100, even if 101 could be read. The
        // walks test entries from there on one by one.
        for (; ix.reachable < ix.count; ++ix.reachable) {
            const std::size_t i = ix.reachable;
            if (Reachable(EntryAt(static_cast<int>(t), i)) != S_OK)
                break;
            if (!heads)
                continue;
            const std::uint8_t* p = ix.entries + i * ix.stride;
            // A new run begins where the flags, the GOV mark or the segment change, or where the
            // tick part of the last frame's stamp goes backwards. Stamps that stay equal or grow
            // do not break a run, so RunsFrom can describe one by its first and last entries.
            const auto startsRun = [&](const std::uint8_t* b) {
                return Get32(p + kEnFlags) != Get32(b + kEnFlags) || (p[kEnIsGov] != 0) != (b[kEnIsGov] != 0) ||
                       p[kEnSegment] != b[kEnSegment] ||
                       (Get64(p + kEnLastFrameStamp) & Quendar::Format::kStampTickMask) <
                           (Get64(b + kEnLastFrameStamp) & Quendar::Format::kStampTickMask);
            };
            if (i == 0 || startsRun(p - ix.stride))
                ix.runStarts.push_back(static_cast<std::uint32_t>(i));
        }
    }
    // Samples indexed, or a set to be recovered by a scan, while not one data file is there and
    // of this set: nothing can ever be shown, so the set does not open rather than open as an
    // empty picture, and the first data file it lacks is named.
    const bool indexed = std::any_of(m_index.begin(), m_index.end(), [](const TrackIndex& ix) { return ix.count > 0; });
    const bool readable =
        std::any_of(m_data.begin(), m_data.end(), [](const DataFile& d) { return d.fd >= 0 && d.belongs; });
    // A finished set without a single sample does open, as there is nothing to miss. An unfinished
    // or damaged one that has tracks does not, because its samples could only have come from data
    // files.
    if (!readable && (indexed || (m_condition != Condition::Finished && !m_tracks.empty()))) {
        if (m_data.empty()) {
            // The list is empty when Recover found no file of the set. File 1 is opened once more
            // only to learn why it was refused, and then closed.
            DataFile first;
            first.path = DataFileName(m_path, 1);
            OpenDataFile(first, 1, m_setId);
            if (first.fd >= 0)
                ::close(first.fd);
            *fault = {first.fault, first.path};
        } else {
            *fault = {m_data.front().fault, m_data.front().path};
        }
        return hrCorruptedData;
    }
    return S_OK;
}

// Nothing is used before the checksum over it has passed: first the section header, then the body
// as a whole, then the records one by one. On success *end is the offset just after the padded
// section, where the index is expected to start.
HRESULT Archive::ParseTracks(std::uint64_t* end)
{
    const std::uint8_t* sh = m_map + kFileHeaderSize;
    if (Get32(sh + kShTag) != kTracksTag || Get32(sh + kShCrc) != Crc32(sh, kShCrc))
        return hrCorruptedData;
    const std::uint64_t bodyLength = Get64(sh + kShBodyLength);
    const std::uint64_t bodyStart = kFileHeaderSize + kSectionHeaderSize;
    // Compared by subtraction, because adding an arbitrary 64-bit length to bodyStart could wrap
    // and pass.
    if (bodyLength > m_catSize - bodyStart)
        return hrCorruptedData;
    const std::uint8_t* body = m_map + bodyStart;
    if (Get32(sh + kShBodyCrc) != Crc32(body, bodyLength))
        return hrCorruptedData;
    const std::uint32_t count = Get32(sh + kShCount);
    if (count > kMaxTracks)
        return hrCorruptedData;
    std::uint64_t pos = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each record is bounded twice: the fixed part before its two text lengths are read, then
        // the whole record once they are known.
        if (bodyLength - pos < kTrackRecordSize)
            return hrCorruptedData;
        const std::uint8_t* r = body + pos;
        const std::uint32_t nameUnits = Get32(r + 12);
        const std::uint32_t urlUnits = Get32(r + 16);
        if (nameUnits > kMaxTextUnits || urlUnits > kMaxTextUnits)
            return hrCorruptedData;
        // The texts are UTF-16, two bytes a unit, so a name of 3 units and an address of 4 add 14
        // bytes before the record is rounded up to a multiple of 4. The address counts here even
        // when the flag below leaves it unused.
        const std::uint64_t recordLength = Padded(kTrackRecordSize + 2ull * (nameUnits + urlUnits), 4);
        if (bodyLength - pos < recordLength)
            return hrCorruptedData;
        TrackInfo t;
        t.id = Get32(r);
        t.sourceNumber = static_cast<std::int32_t>(Get32(r + 4));
        const std::uint8_t flags = r[8];
        t.video = (flags & kTrackVideo) != 0;
        t.audio = (flags & kTrackAudio) != 0;
        auto text = [](const std::uint8_t* p, std::uint32_t units) {
            // The characters need no first value, since the loop sets each of them.
            QString s(static_cast<qsizetype>(units), Qt::Uninitialized);
            for (std::uint32_t k = 0; k < units; ++k)
                s[k] = QChar(Get16(p + 2 * k));
            return s;
        };
        t.name = text(r + kTrackRecordSize, nameUnits);
        if (flags & kTrackHasUrl)
            t.sourceUrl = text(r + kTrackRecordSize + 2 * nameUnits, urlUnits);
        // Blocks name their track by id, so two tracks with one id could not be told apart and the
        // catalogue is refused.
        if (m_trackPos.count(t.id))
            return hrCorruptedData;
        m_trackPos[t.id] = static_cast<int>(m_tracks.size());
        m_tracks.push_back(std::move(t));
        pos += recordLength;
    }
    *end = bodyStart + Padded(bodyLength, 8);
    // The padding has to be there as well: CheckSet reads the bytes up to this offset from the
    // map.
    if (*end > m_catSize)
        return hrCorruptedData;
    return S_OK;
}

// False means that Load must call Recover, and m_condition then tells why: without the footer's
// magic the set was not finished, while with the magic and any later check failing the index is
// damaged.
bool Archive::ParseIndex(std::uint64_t tracksEnd)
{
    auto damaged = [this](const QString& why) {
        m_condition = Condition::IndexDamaged;
        m_problems << QStringLiteral("index does not verify (%1); samples recovered by a scan").arg(why);
        return false;
    };
    if (m_catSize < tracksEnd + kFooterSize ||
        std::memcmp(m_map + m_catSize - kFooterSize, kFooterMagic.data(), kFooterMagic.size()) != 0) {
        m_condition = Condition::Unfinished;
        m_problems << QStringLiteral("the set was not finished; samples recovered by a scan");
        return false;
    }
    const std::uint8_t* ft = m_map + m_catSize - kFooterSize;
    // The footer records where it stands itself and where the index begins. Comparing both with
    // the real positions catches a catalogue whose parts have shifted, even if the footer's own
    // checksum is right.
    if (Get32(ft + kFtCrc) != Crc32(ft, kFtCrc) || Get64(ft + kFtFooterOffset) != m_catSize - kFooterSize ||
        Get64(ft + kFtIndexOffset) != tracksEnd)
        return damaged(QStringLiteral("footer"));
    // Tested before `room` is computed below, which would otherwise wrap around for a gap too
    // small to hold a section header.
    if (m_catSize - kFooterSize - tracksEnd < kSectionHeaderSize)
        return damaged(QStringLiteral("index header"));
    const std::uint8_t* sh = m_map + tracksEnd;
    const std::uint64_t bodyStart = tracksEnd + kSectionHeaderSize;
    const std::uint64_t room = m_catSize - kFooterSize - bodyStart;
    const std::uint64_t bodyLength = Get64(sh + kShBodyLength);
    // The padded body must fill the gap up to the footer exactly. A body of 61 bytes needs a room
    // of 64; with 72 there would be bytes that nothing accounts for.
    if (Get32(sh + kShTag) != kIndexTag || Get32(sh + kShCrc) != Crc32(sh, kShCrc) || bodyLength > room ||
        Padded(bodyLength, 8) != room)
        return damaged(QStringLiteral("index header"));
    const std::uint8_t* body = m_map + bodyStart;
    if (Get32(sh + kShBodyCrc) != Crc32(body, bodyLength))
        return damaged(QStringLiteral("index checksum"));
    if (bodyLength < kIndexCountsSize)
        return damaged(QStringLiteral("index counts"));
    const std::uint32_t files = Get32(body);
    const std::uint32_t tracks = Get32(body + 4);
    // The products are taken in 64 bits, so large counts cannot wrap to a small size and slip past
    // the comparison.
    if (files > kMaxDataFiles || tracks != m_tracks.size() ||
        bodyLength < kIndexCountsSize + std::uint64_t{files} * kIndexFileRecordSize +
                         std::uint64_t{tracks} * kIndexTrackRecordSize)
        return damaged(QStringLiteral("index counts"));
    m_data.assign(files, {});
    for (std::uint32_t f = 0; f < files; ++f) {
        const std::uint8_t* r = body + kIndexCountsSize + f * kIndexFileRecordSize;
        m_data[f].indexedSize = Get64(r);
        m_data[f].indexedSamples = Get64(r + 8);
    }
    const std::uint8_t* trackRecords = body + kIndexCountsSize + files * kIndexFileRecordSize;
    for (std::uint32_t t = 0; t < tracks; ++t) {
        const std::uint8_t* r = trackRecords + t * kIndexTrackRecordSize;
        const std::uint64_t count = Get64(r + 8);
        const std::uint64_t offset = Get64(r + 16);
        const std::size_t stride = EntrySizeOf(m_version);
        // The index lists the tracks in the order of the track table. The count is compared by
        // division because count times stride could overflow.
        if (Get32(r) != m_tracks[t].id || offset > bodyLength || count > (bodyLength - offset) / stride)
            return damaged(QStringLiteral("track %1").arg(m_tracks[t].id));
        m_index[t].entries = body + offset;
        m_index[t].count = static_cast<std::size_t>(count);
        m_index[t].stride = stride;
        std::int64_t last = INT64_MIN;
        for (std::size_t i = 0; i < count; ++i) {
            const Entry e = EntryAt(static_cast<int>(t), i);
            // FindAt bisects by time, so times must not go back, though equal ones are allowed.
            // File numbers start at 1, a block cannot lie in the file header, and it must end
            // within the size the index gives for its file. Whether the file on disk still has
            // that size is left to Reachable.
            if (e.time < last || e.file < 1 || e.file > files || e.offset < kFileHeaderSize ||
                e.offset + BlockSize(e.length) > m_data[e.file - 1].indexedSize) {
                m_data.clear();
                for (auto& ix : m_index)
                    ix = {};
                return damaged(QStringLiteral("entries of track %1").arg(m_tracks[t].id));
            }
            last = e.time;
        }
    }
    // Set once every track has passed, so Finished means that the index as a whole can be relied
    // on.
    m_condition = Condition::Finished;
    OpenDataFiles(files);
    return true;
}

// Trouble with a data file is noted and does not stop the opening: the samples in the other files
// can still be shown. A file with another size than indexed stays in use, and entries beyond its
// end are refused when they are reached.
void Archive::OpenDataFiles(std::uint32_t count)
{
    for (std::uint32_t n = 1; n <= count; ++n) {
        DataFile& d = m_data[n - 1];
        d.path = DataFileName(m_path, n);
        OpenDataFile(d, n, m_setId);
        if (d.fd < 0) {
            m_problems << QStringLiteral("file missing: %1").arg(d.path);
            continue;
        }
        if (!d.belongs)
            m_problems << QStringLiteral("file does not belong to this set: %1").arg(d.path);
        else if (d.size != d.indexedSize)
            m_problems << QStringLiteral("file size differs from the index: %1").arg(d.path);
    }
}

// Goes by file number. A file that is merely shorter than the index says has no fault of its own
// here, as OpenDataFile sets one just for a file it could not open or that is not part of the set.
OpenFault Archive::FirstMemberFault() const
{
    for (const DataFile& d : m_data) {
        if (d.fault != Fault::None)
            return {d.fault, d.path};
    }
    return {};
}

// Rebuilds the index from the block headers in the data files. It collects the blocks by track,
// sorts them by time and writes them out in the layout of a stored index, so the code that reads
// entries need not know where they came from.
void Archive::Recover()
{
    struct Found {
        Entry e;
        std::uint32_t sequence;
    };
    std::vector<std::vector<Found>> found(m_tracks.size());
    m_data.clear();
    std::uint32_t highest = 0;
    std::vector<DataFile> candidates(kMaxDataFiles);
    // Every possible number is tried, since a missing file in the middle must not hide the ones
    // after it.
    for (std::uint32_t n = 1; n <= kMaxDataFiles; ++n) {
        DataFile& d = candidates[n - 1];
        d.path = DataFileName(m_path, n);
        OpenDataFile(d, n, m_setId);
        if (d.fd < 0)
            continue;
        if (!d.belongs) {
            // A file of another set under a name of this one: not ours to read.
            ::close(d.fd);
            d.fd = -1;
            continue;
        }
        highest = n;
        std::uint64_t pos = kFileHeaderSize;
        while (pos + kBlockHeaderSize <= d.size) {
            // The block header and the record's head, so the rebuilt index carries heads too.
            std::uint8_t bh[kBlockHeaderSize + kGovLength];
            BlockHeader b;
            const std::size_t got = ReadFully(d.fd, bh, sizeof bh, pos);
            const bool ok = got >= kBlockHeaderSize && ParseBlockHeader(bh, &b);
            if (ok && pos + BlockSize(b.length) <= d.size) {
                // The length given is the smaller of the record's own and what was read behind the
                // header. Without this a short record would take in bytes of the next block, and
                // one at the end of the file bytes that were not read.
                const RecordHead head =
                    HeadOfRecord(bh + kBlockHeaderSize, std::min<std::size_t>(b.length, got - kBlockHeaderSize));
                // A block of a track the catalogue does not know is reported and stepped over; it
                // verifies, so its length can be used to find the next one.
                if (auto it = m_trackPos.find(b.track); it != m_trackPos.end())
                    found[it->second].push_back({{b.time, n, pos, b.length, b.crc, head}, b.sequence});
                else
                    m_problems << QStringLiteral("block of unknown track %1 in %2").arg(b.track).arg(d.path);
                pos += BlockSize(b.length);
                continue;
            }
            // The position itself has just failed, so the search starts one alignment step further
            // on.
            const auto next = FindNextBlock(d.fd, pos + kBlockAlign, d.size);
            if (!next) {
                m_problems << QStringLiteral("%1 ends in a torn block at %2").arg(d.path).arg(pos);
                break;
            }
            m_problems << QStringLiteral("unreadable bytes %1..%2 in %3").arg(pos).arg(*next).arg(d.path);
            pos = *next;
        }
    }
    // Missing numbers below the highest keep a place in the list, because an entry's file n is
    // looked up as m_data[n - 1]. With files 1 and 3 present, m_data has three elements and the
    // second has no descriptor.
    for (std::uint32_t n = 1; n <= highest; ++n) {
        if (candidates[n - 1].fd < 0)
            m_problems << QStringLiteral("file missing: %1").arg(candidates[n - 1].path);
        m_data.push_back(std::move(candidates[n - 1]));
    }
    for (std::size_t t = 0; t < found.size(); ++t) {
        auto& list = found[t];
        // Samples of equal time keep the order in which they were written: two at time 500 with
        // sequences 7 and 8 come out as 7, 8 whatever files they lie in.
        std::stable_sort(list.begin(), list.end(), [](const Found& a, const Found& b) {
            return a.e.time != b.e.time ? a.e.time < b.e.time : a.sequence < b.sequence;
        });
        TrackIndex& ix = m_index[t];
        // `owned` takes the place of the mapped index and ix.entries points into it, so it must
        // not be resized afterwards.
        ix.owned.resize(list.size() * kEntrySize);
        for (std::size_t i = 0; i < list.size(); ++i)
            PutEntry(ix.owned.data() + i * kEntrySize, list[i].e, kVersion);
        ix.entries = ix.owned.data();
        ix.count = list.size();
        ix.stride = kEntrySize;
    }
    // Set whatever the catalogue's version is, as the heads were read from the records during the
    // scan. m_version goes on giving the version found in the file.
    m_carriesHeads = true;
}

int Archive::TrackPosition(std::uint32_t id) const
{
    const auto it = m_trackPos.find(id);
    return it == m_trackPos.end() ? -1 : it->second;
}

// The caller makes sure that i is below the track's count. In an index without heads the head
// stays as default-built, which does not mean that the record has none.
Entry Archive::EntryAt(int track, std::size_t i) const
{
    const TrackIndex& ix = m_index[track];
    const std::uint8_t* p = ix.entries + i * ix.stride;
    const std::uint64_t location = Get64(p + 8);
    Entry e{static_cast<std::int64_t>(Get64(p)),
            static_cast<std::uint32_t>(location >> kLocationFileShift),
            location & kLocationOffsetMask,
            Get32(p + 16),
            Get32(p + 20),
            {}};
    if (ix.stride == kEntrySize)
        e.head = {Get64(p + kEnLastFrameStamp), Get32(p + kEnFlags), p[kEnSegment], p[kEnFrameRate],
                  p[kEnVideoStandard],          p[kEnIsGov] != 0};
    return e;
}

// For the times 10, 20, 20, 30 a search for 20 gives index 2, the later of the equals, and 5 gives
// index 0 although that sample is later. An empty track gives 0 too, so the count has to be tested
// beforehand, as StepIndex does.
std::size_t Archive::FindAt(int track, std::int64_t t) const
{
    const TrackIndex& ix = m_index[track];
    // The first entry later than t, then one back.
    std::size_t lo = 0, hi = ix.count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (static_cast<std::int64_t>(Get64(ix.entries + mid * ix.stride)) <= t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo == 0 ? 0 : lo - 1;
}

// Reads the whole record, so the payload is checked against its CRC as well as the block header
// against the entry.
HRESULT Archive::ReadPayload(std::uint32_t trackId, const Entry& e, std::vector<std::uint8_t>* out,
                             BlockOrigin* origin) const
{
    return ReadBlock(trackId, e, e.length, out, origin);
}

// When headBytes is below the record's length, only the block header is verified and the payload
// bytes are returned unchecked. A record no longer than headBytes is read whole and checked like
// any other.
HRESULT Archive::ReadHead(std::uint32_t trackId, const Entry& e, std::uint32_t headBytes,
                          std::vector<std::uint8_t>* out) const
{
    return ReadBlock(trackId, e, std::min(headBytes, e.length), out);
}

// Tells the two cases apart: hrFileOpenFailure when the entry's data file is not there or not of
// this set, hrCorruptedData when the file ends before the block does.
HRESULT Archive::Reachable(const Entry& e) const
{
    if (e.file < 1 || e.file > m_data.size() || m_data[e.file - 1].fd < 0 || !m_data[e.file - 1].belongs)
        return hrFileOpenFailure;
    // Bounded by the file as it is, so a hostile length cannot ask for more memory than it holds.
    return e.offset + BlockSize(e.length) > m_data[e.file - 1].size ? hrCorruptedData : S_OK;
}

namespace {

// The two overloads of Give and of GiveEntry let HeadsFrom be written once for both result forms.
void Give(HeadMove& m, std::int64_t time, const RecordHead& head, HRESULT result)
{
    m = {time, head, result};
}

void Give(MediaFileRecordHead& m, std::int64_t time, const RecordHead& head, HRESULT result)
{
    m = {time,           head.lastFrameStamp, result, head.flags, BYTE{head.isGov}, head.segment,
         head.frameRate, head.videoStandard};
}

// The head of an index entry that carries one, into either form.
void GiveEntry(HeadMove& m, const std::uint8_t* p)
{
    m.time = static_cast<std::int64_t>(Get64(p));
    m.head = {Get64(p + kEnLastFrameStamp), Get32(p + kEnFlags), p[kEnSegment], p[kEnFrameRate],
              p[kEnVideoStandard],          p[kEnIsGov] != 0};
    m.result = S_OK;
}

void GiveEntry(MediaFileRecordHead& m, const std::uint8_t* p)
{
    m.time = static_cast<std::int64_t>(Get64(p));
    m.lastFrameStamp = Get64(p + kEnLastFrameStamp);
    m.result = S_OK;
    m.flags = Get32(p + kEnFlags);
    m.isGov = p[kEnIsGov] != 0 ? 1 : 0;
    m.segment = p[kEnSegment];
    m.frameRateCode = p[kEnFrameRate];
    m.videoStandard = p[kEnVideoStandard];
}

} // namespace

constexpr std::size_t kPrefetchEntries = 24;

// Fills `out` from entry `first` on, forwards for a positive step and backwards otherwise, and
// returns how many were filled. `first` must be a valid entry. An entry that cannot be reached
// gets its failure as the last result, and *last stays on it, so the caller's position stops where
// single moves would stop.
template <class Out>
std::size_t Archive::HeadsFrom(int track, std::size_t first, int step, Out* out, std::size_t max,
                               std::size_t* last) const
{
    // The hot loop of the day searches: the entries are read in place, Reachable's test is left
    // out where it was made at open, and elsewhere made against the data file of the entry before
    // while the file does not change.
    const TrackIndex& ix = m_index[track];
    const bool heads = ix.stride == kEntrySize;
    std::uint32_t file = 0;
    // Files are numbered from 1, so an entry that wrongly names file 0 matches the starting value,
    // skips the lookup below and still gets this failure.
    HRESULT fileResult = hrFileOpenFailure; // of `file`
    std::uint64_t fileSize = 0;
    std::size_t i = first, given = 0;
    while (given < max) {
        Out& m = out[given++];
        const std::uint8_t* p = ix.entries + i * ix.stride;
        // The walk waits on memory more than it computes: ask for the entries ahead of it.
        __builtin_prefetch(p + step * static_cast<std::ptrdiff_t>(kPrefetchEntries * ix.stride));
        *last = i;
        if (i >= ix.reachable) {
            const std::uint64_t location = Get64(p + 8);
            const auto entryFile = static_cast<std::uint32_t>(location >> kLocationFileShift);
            if (entryFile != file) {
                file = entryFile;
                const bool open =
                    file >= 1 && file <= m_data.size() && m_data[file - 1].fd >= 0 && m_data[file - 1].belongs;
                fileResult = open ? S_OK : hrFileOpenFailure;
                fileSize = open ? m_data[file - 1].size : 0;
            }
            // The same test as Reachable, done on the raw words of the entry.
            if (FAILED(fileResult) || (location & kLocationOffsetMask) + BlockSize(Get32(p + 16)) > fileSize) {
                Give(m, 0, {}, FAILED(fileResult) ? fileResult : hrCorruptedData);
                break;
            }
        }
        if (heads)
            GiveEntry(m, p);
        else
            Give(m, static_cast<std::int64_t>(Get64(p)), {}, S_OK);
        // The end of the track takes a slot of its own if one is left. With 3 entries and max 4
        // the batch holds 3 heads and kEndOfTrack; with max 3 it holds the heads alone, and the
        // next call gives the end by itself. *last stays on the last real entry.
        if (step > 0 ? i + 1 >= ix.count : i == 0) {
            if (given < max)
                Give(out[given++], 0, {}, kEndOfTrack);
            break;
        }
        i = step > 0 ? i + 1 : i - 1;
    }
    return given;
}

// Sums up neighbouring entries with like heads as a first entry, a last entry and a count. A run
// ends at the next stored run start, at the last entry not after `until`, or at the next multiple
// of limits.period counted from limits.origin, whichever comes first.
std::size_t Archive::RunsFrom(int track, std::size_t first, const RunLimits& limits, MediaFileRecordRun* out,
                              std::size_t max, std::size_t* last) const
{
    const std::int64_t until = limits.until;
    // A run grows only over entries whose reachability was proven at open; past them each entry
    // is checked, and is a run of its own.
    const TrackIndex& ix = m_index[track];
    const auto at = [&](std::size_t i) { return ix.entries + i * ix.stride; };
    std::size_t i = first, given = 0;
    // The walk goes forward, so the next run's start is looked up once a call and then followed.
    auto next = std::upper_bound(ix.runStarts.begin(), ix.runStarts.end(), i);
    std::size_t length = 0; // the last run's
    while (given < max) {
        MediaFileRecordRun& run = out[given++];
        *last = i;
        run.count = 1;
        if (i >= ix.reachable) {
            if (const HRESULT hr = Reachable(EntryAt(track, i)); FAILED(hr)) {
                Give(run.first, 0, {}, hr);
                run.last = run.first;
                break;
            }
        }
        const std::uint8_t* p = at(i);
        GiveEntry(run.first, p);
        // The first entry after `until` is still given, as a run of one, and the walk ends there.
        // The caller so learns where the track goes on.
        const bool past = run.first.time > until;
        std::size_t j = i + 1;
        if (!past && i < ix.reachable) {
            // The run holding i ends where the next one starts, and before the first entry
            // after `until` (the entries are in time order).
            while (next != ix.runStarts.end() && *next <= i)
                ++next;
            // `end` is the first index the run may not reach: the next run's start, or the end of
            // the entries proven reachable.
            const std::size_t end = next == ix.runStarts.end() ? ix.reachable : *next;
            // The last time the run may hold: `until`, and before the next cut.
            std::int64_t limit = until;
            if (limits.period > 0) {
                const std::int64_t t = run.first.time;
                std::int64_t cut = 0;
                // Finds the next cut after t. With origin 100, period 50 and t = 170 the cut is
                // (70 / 50 + 1) * 50 + 100 = 200, so the run may hold times up to 199. Where t
                // lies before the origin or the cut would overflow, the limit drops so low that
                // the record stands alone.
                if (t < limits.origin ||
                    __builtin_mul_overflow((t - limits.origin) / limits.period + 1, limits.period, &cut) ||
                    __builtin_add_overflow(cut, limits.origin, &cut))
                    limit = INT64_MIN; // a record of its own
                else
                    limit = std::min(limit, cut - 1);
            }
            const auto within = [&](std::size_t k) { return static_cast<std::int64_t>(Get64(at(k))) <= limit; };
            // Records mostly come at a steady rate, so a run cut at a column is mostly as long as
            // the one before it: that length is tried first, two reads where a search takes a
            // dozen scattered over the column's entries.
            const std::size_t guess = i + length;
            // The guess holds if its last entry is within the limit and the one after it is not,
            // or is `end`. Times do not go back, so these two reads prove the cut.
            if (length > 1 && guess <= end && within(guess - 1) && (guess == end || !within(guess))) {
                j = guess;
            } else {
                // The cut is mostly near: gallop to it, then halve the last step.
                std::size_t high = j; // the first entry known to lie past the limit, or `end`
                // With i = 10, end = 100 and 17 the last entry within: 11 and 12 pass, 13 and 15
                // pass, 16 passes but 20 does not. That leaves j = 17 and high = 20, and the loop
                // below tries 18 and 17 and ends at j = 18, a run of 8 entries.
                for (std::size_t step = 1; j < end && within(j); step *= 2) {
                    const std::size_t probe = std::min(end, j + step);
                    if (probe == end || !within(probe)) {
                        ++j; // the limit lies in [j, probe)
                        high = probe;
                        break;
                    }
                    j = high = probe + 1;
                }
                while (j < high) {
                    const std::size_t mid = j + (high - j) / 2;
                    if (within(mid))
                        j = mid + 1;
                    else
                        high = mid;
                }
            }
        }
        length = j - i;
        run.count = static_cast<ULONG>(j - i);
        if (j - i > 1)
            GiveEntry(run.last, at(j - 1));
        else
            run.last = run.first;
        // Steps to the run's last entry, so that *last, which becomes the caller's position, lies
        // at the end of what has been reported.
        i = j - 1;
        *last = i;
        if (i + 1 >= ix.count) {
            if (given < max) {
                MediaFileRecordRun& end = out[given++];
                Give(end.first, 0, {}, kEndOfTrack);
                end.last = end.first;
                end.count = 1;
            }
            break;
        }
        if (past)
            break;
        ++i;
    }
    return given;
}

// Fetches the block header, the wanted part of the payload and, if asked for, the padding in one
// preadv, then holds the header against the index entry. On failure `out` is emptied, so
// unverified bytes do not get out; `origin` is filled in on success alone.
HRESULT Archive::ReadBlock(std::uint32_t trackId, const Entry& e, std::uint32_t wanted, std::vector<std::uint8_t>* out,
                           BlockOrigin* origin) const
{
    // Has to come before the resize below, as it bounds e.length by the real size of the file.
    if (const HRESULT hr = Reachable(e); FAILED(hr)) {
        out->clear();
        return hr;
    }
    const DataFile& d = m_data[e.file - 1];
    std::uint8_t bh[kBlockHeaderSize];
    // Sized, not cleared first: a reused buffer is overwritten by the read, so only growth is
    // zero-filled.
    out->resize(wanted);
    // The padding only matters to a caller that may copy the block as it is.
    std::uint8_t pad[kBlockAlign] = {};
    const std::size_t padBytes =
        origin && wanted == e.length ? static_cast<std::size_t>(BlockSize(e.length) - kBlockHeaderSize - e.length) : 0;
    iovec iov[3] = {{bh, sizeof bh}, {out->data(), wanted}, {pad, padBytes}};
    // Without padding to read, the third vector is left out of the call.
    const int vectors = padBytes ? 3 : 2;
    std::size_t want = sizeof bh + wanted + padBytes, got = 0;
    while (got < want) {
        const ssize_t r = ::preadv(d.fd, iov, vectors, static_cast<off_t>(e.offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
        // Advance the vectors past what was read (rare: regular files read fully).
        std::size_t skip = static_cast<std::size_t>(r);
        // If a read ends 100 bytes into the payload, the header's vector becomes empty and the
        // payload's starts 100 bytes later, in step with the file offset above, which moves on by
        // the same amount.
        for (auto& v : iov) {
            const std::size_t s = std::min(skip, v.iov_len);
            v.iov_base = static_cast<std::uint8_t*>(v.iov_base) + s;
            v.iov_len -= s;
            skip -= s;
        }
    }
    // The block header has a checksum of its own; the payload's can only be verified whole.
    BlockHeader b;
    // Track, time, length and CRC must all agree with the index, so a sound block that is not the
    // one indexed is refused as well.
    if (got != want || !ParseBlockHeader(bh, &b) || b.track != trackId || b.time != e.time || b.length != e.length ||
        b.crc != e.crc || (wanted == e.length && Crc32(out->data(), out->size()) != e.crc)) {
        out->clear();
        return hrCorruptedData;
    }
    if (origin) {
        origin->sequence = b.sequence;
        // An empty padding counts as zero when the whole record was read. For a part of a record
        // this is false, because its padding was not looked at.
        origin->zeroPadding =
            wanted == e.length && std::all_of(pad, pad + padBytes, [](std::uint8_t v) { return v == 0; });
    }
    return S_OK;
}

namespace {

// Enough for the samples in flight of a few readers, or of a run of NextSamples while the run
// before it is digested: a fresh buffer is faulted in and zero-filled, and a large one given
// back to malloc is unmapped again. Bounded in bytes as well, so what stays idle is small.
// Small buffers cost malloc little and are not kept; nor are very large ones.
constexpr std::size_t kPooledBuffers = 32;
constexpr std::size_t kPooledBytes = std::size_t{64} << 20;
// Capacities from 64 KiB to 64 MiB are kept. The upper bound equals kPooledBytes, so even the
// largest buffer accepted fits the pool by itself.
constexpr std::size_t kSmallestPooled = std::size_t{64} << 10;
constexpr std::size_t kLargestPooled = std::size_t{64} << 20;

std::mutex g_poolMutex;
std::vector<std::vector<std::uint8_t>> g_pool;
std::size_t g_pooledBytes = 0;

} // namespace

// The result may be an empty vector, or one that still holds the size and bytes of its last use,
// so the caller has to resize it and overwrite what it needs. ReadBlock does both.
std::vector<std::uint8_t> TakePayloadBuffer(std::size_t wanted)
{
    std::lock_guard lock(g_poolMutex);
    // The smallest that holds it, and only when it is not more than twice what is wanted.
    std::size_t best = g_pool.size();
    // For 100 KiB wanted, with buffers of 150, 180 and 250 KiB in the pool, the one of 150 is
    // taken. The one of 250 would not be used even if it were alone, as it is over twice the size.
    for (std::size_t i = 0; i < g_pool.size(); ++i) {
        const std::size_t c = g_pool[i].capacity();
        if (c >= wanted && c <= 2 * wanted && (best == g_pool.size() || c < g_pool[best].capacity()))
            best = i;
    }
    if (best == g_pool.size())
        return {};
    std::vector<std::uint8_t> out = std::move(g_pool[best]);
    g_pool.erase(g_pool.begin() + static_cast<std::ptrdiff_t>(best));
    g_pooledBytes -= out.capacity();
    return out;
}

// Takes the buffer over only when its capacity is in the pooled range. Otherwise it is left as it
// was, and the caller's vector frees it in the usual way.
void GivePayloadBuffer(std::vector<std::uint8_t>&& buffer)
{
    if (buffer.capacity() < kSmallestPooled || buffer.capacity() > kLargestPooled)
        return;
    std::vector<std::uint8_t> kept = std::move(buffer);
    std::vector<std::vector<std::uint8_t>> dropped; // freed once the lock is let go
    std::lock_guard lock(g_poolMutex);
    g_pooledBytes += kept.capacity();
    g_pool.push_back(std::move(kept));
    // Cannot run the pool empty: a single buffer is within both limits, so the loop has stopped by
    // the time just the newest is left.
    while (g_pool.size() > kPooledBuffers || g_pooledBytes > kPooledBytes) {
        // The oldest go.
        g_pooledBytes -= g_pool.front().capacity();
        dropped.push_back(std::move(g_pool.front()));
        g_pool.erase(g_pool.begin());
    }
}

// The catalogue comes first, then the data files that were opened and belong to the set. Missing
// and foreign ones are left out without notice.
std::vector<QString> Archive::Files() const
{
    std::vector<QString> files{m_path};
    for (const auto& d : m_data)
        if (d.fd >= 0 && d.belongs)
            files.push_back(d.path);
    return files;
}

// ---- The check

CheckResult CheckSet(const Archive& set, const std::atomic<bool>& cancel, std::atomic<int>& progress)
{
    // The catalogue's verdict is put first and the data files follow in order, so files[f + 1]
    // belongs to data file f. Every block is read from the disk again; what was found at opening
    // is reused for the catalogue alone.
    CheckResult res;
    res.ran = true;
    progress.store(0);
    std::uint64_t total = set.CatalogueSize(), done = set.CatalogueSize();
    for (const auto& d : set.Data())
        total += d.fd >= 0 ? d.size : 0;
    auto report = [&] {
        // Held at 99 while the work goes on. 100 is stored at the very end, when the result is
        // complete.
        progress.store(total ? static_cast<int>(std::min<std::uint64_t>(99, done * 100 / total)) : 99);
    };
    const bool finished = set.condition() == Condition::Finished;

    FileVerdict cat;
    cat.path = set.Path();
    cat.present = cat.belongs = true; // verified when the set was opened
    cat.intact = set.condition() != Condition::IndexDamaged;
    // An unfinished set with bytes after the track table was cut off while the rest was being
    // written. One that ends right there just never got an index.
    cat.cutShort = set.condition() == Condition::Unfinished && set.CatalogueSize() > set.TracksEnd();
    if (!cat.intact)
        res.problems << QStringLiteral("the index does not verify");
    // The zeros after the track table and the index lie outside their CRCs; they are read too.
    const std::span<const std::uint8_t> catalogue = set.CatalogueBytes();
    const auto sectionPadded = [&](std::uint64_t header, std::uint64_t end) {
        const std::uint64_t body = header + kSectionHeaderSize + Get64(catalogue.data() + header + kShBodyLength);
        return body <= end && AllZero(catalogue.data() + body, static_cast<std::size_t>(end - body));
    };
    if (!sectionPadded(kFileHeaderSize, set.TracksEnd()) ||
        (finished && !sectionPadded(set.TracksEnd(), set.CatalogueSize() - kFooterSize))) {
        cat.intact = false;
        res.problems << QStringLiteral("the catalogue's padding is not zero");
    }
    res.files.push_back(cat);

    // What the index says each file holds, by offset.
    struct Expected {
        std::uint64_t offset;
        std::uint32_t track;
        Entry e;
    };
    std::vector<std::vector<Expected>> expected(set.Data().size());
    if (finished) {
        for (std::size_t t = 0; t < set.Tracks().size(); ++t)
            for (std::size_t i = 0; i < set.EntryCount(static_cast<int>(t)); ++i) {
                const Entry e = set.EntryAt(static_cast<int>(t), i);
                // e.file - 1 is a valid place here, since ParseIndex accepts a finished index only
                // with file numbers from 1 to the number of files.
                expected[e.file - 1].push_back({e.offset, set.Tracks()[t].id, e});
            }
        // The index goes by track and time, while the blocks below are met by position in the
        // file. Sorting by offset lets one counter per file follow along.
        for (auto& v : expected)
            std::sort(v.begin(), v.end(), [](const Expected& a, const Expected& b) { return a.offset < b.offset; });
    }

    bool indexMatches = true, allPresent = true, tornElsewhere = false;
    // The blocks are taken a run at a time: their headers in order here, their payloads summed
    // side by side, then the verdicts in order again.
    struct Block {
        std::uint64_t pos = 0;
        BlockHeader b;
        std::uint32_t crc = 0;
        bool whole = false; // every payload byte was read
        bool zeroPadding = false; // the bytes to the next multiple of 8 are zeros, as written
        RecordHead head;
    };
    std::vector<Block> run;
    // One buffer for each worker number SideBySide can hand out, kept from run to run. Workers use
    // just their own, so no lock is needed.
    std::vector<std::vector<std::uint8_t>> bufs(kSideWorkers);
    const auto sum = [&](int fd, std::size_t worker, Block& k) {
        std::vector<std::uint8_t>& buf = bufs[worker];
        if (buf.empty())
            buf.resize(1 << 20);
        std::uint64_t left = k.b.length, at = k.pos + kBlockHeaderSize;
        while (left > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
            if (ReadFully(fd, buf.data(), n, at) != n)
                break;
            // True for the first piece alone. That piece is the whole payload or a full 1 MiB, so
            // a record's header is not split over two pieces.
            if (left == k.b.length)
                k.head = HeadOfRecord(buf.data(), n);
            k.crc = Crc32(buf.data(), n, k.crc);
            left -= n;
            at += n;
        }
        // Stays false if a read came up short, and the CRC summed so far then counts for nothing.
        // An empty payload is whole without any read.
        k.whole = left == 0;
        std::uint8_t pad[kBlockAlign];
        const std::size_t padBytes = static_cast<std::size_t>(BlockSize(k.b.length) - kBlockHeaderSize - k.b.length);
        k.zeroPadding = k.whole && ReadFully(fd, pad, padBytes, at) == padBytes && AllZero(pad, padBytes);
    };
    for (std::size_t f = 0; f < set.Data().size() && !cancel.load(); ++f) {
        const auto& d = set.Data()[f];
        FileVerdict v;
        v.path = d.path;
        v.present = d.fd >= 0;
        v.belongs = d.belongs;
        if (!v.present || !v.belongs) {
            allPresent = false;
            res.problems << QStringLiteral("%1: %2").arg(d.path, v.present ? u"not of this set" : u"missing");
            res.files.push_back(v);
            continue;
        }
        v.intact = true;
        std::size_t next = 0;
        std::uint64_t pos = kFileHeaderSize;
        while (pos < d.size && !cancel.load()) {
            run.clear();
            std::uint64_t runBytes = 0;
            bool headerOk = true;
            // The byte limit is tested before a block is added, so a single block larger than the
            // limit still makes a run and the loop moves on.
            while (pos < d.size && run.size() < kRunBlocks && runBytes < Reader::kRunBytes) {
                std::uint8_t bh[kBlockHeaderSize];
                BlockHeader b;
                headerOk = d.size - pos >= kBlockHeaderSize && ReadFully(d.fd, bh, sizeof bh, pos) == sizeof bh &&
                           ParseBlockHeader(bh, &b) && pos + BlockSize(b.length) <= d.size;
                if (!headerOk)
                    break;
                run.push_back({pos, b});
                runBytes += b.length;
                pos += BlockSize(b.length);
            }
            SideBySide(run.size(), runBytes, [&](std::size_t worker, std::size_t i) {
                if (!cancel.load())
                    sum(d.fd, worker, run[i]);
            });
            // Some blocks of the run may not have been summed, and judging them would report sound
            // samples as damaged.
            if (cancel.load())
                break; // the run was left unsummed
            for (const Block& k : run) {
                const BlockHeader& b = k.b;
                if (!k.whole || k.crc != b.crc) {
                    v.intact = false;
                    res.problems << QStringLiteral("%1: sample at %2 does not verify").arg(d.path).arg(k.pos);
                } else if (!k.zeroPadding) {
                    v.intact = false;
                    res.problems
                        << QStringLiteral("%1: the padding of the sample at %2 is not zero").arg(d.path).arg(k.pos);
                }
                if (finished) {
                    // Heads are compared only when the index has them; in a plain index they are
                    // default-built and would differ from every GOV record.
                    const bool match = next < expected[f].size() && expected[f][next].offset == k.pos &&
                                       expected[f][next].track == b.track && expected[f][next].e.time == b.time &&
                                       expected[f][next].e.length == b.length && expected[f][next].e.crc == b.crc &&
                                       (!set.CarriesHeads() || expected[f][next].e.head == k.head);
                    if (!match) {
                        indexMatches = false;
                        res.problems
                            << QStringLiteral("%1: sample at %2 is not the one indexed").arg(d.path).arg(k.pos);
                    }
                    // The counter moves on only if the expected block lies at or before this one.
                    // With 200 expected next, an unindexed block at 120 is reported and leaves 200
                    // waiting for its own block.
                    if (next < expected[f].size() && expected[f][next].offset <= k.pos)
                        ++next;
                }
                done += BlockSize(b.length);
                report();
            }
            // Handled after the blocks in front of it have been judged, so the problems are listed
            // in file order.
            if (!headerOk) {
                const auto resume = FindNextBlock(d.fd, pos + kBlockAlign, d.size);
                if (!resume) {
                    // A torn end sets cutShort and leaves `intact` alone, unlike unreadable bytes
                    // with more blocks after them. The verdict on an unfinished set below depends
                    // on this difference.
                    v.cutShort = true;
                    res.problems << QStringLiteral("%1 ends in a torn block at %2").arg(d.path).arg(pos);
                    break;
                }
                v.intact = false;
                res.problems << QStringLiteral("%1: unreadable bytes %2..%3").arg(d.path).arg(pos).arg(*resume);
                done += *resume - pos;
                pos = *resume;
            }
        }
        // Catches what a comparison block by block cannot: indexed samples past the last block
        // found, and a file size or sample count other than the index gives.
        if (finished &&
            (next != expected[f].size() || d.size != d.indexedSize || expected[f].size() != d.indexedSamples)) {
            indexMatches = false;
            res.problems << QStringLiteral("%1 does not hold what the index lists").arg(d.path);
        }
        // Recording that broke off explains a torn end in the last data file. In an earlier one it
        // counts as damage.
        if (v.cutShort && f + 1 != set.Data().size())
            tornElsewhere = true;
        res.files.push_back(v);
    }
    res.cancelled = cancel.load();
    bool every = true, everyBlock = true;
    // Starts at 1 because element 0 is the catalogue, which the lines below take into account
    // through `cat`.
    for (std::size_t i = 1; i < res.files.size(); ++i) {
        every = every && res.files[i].intact && !res.files[i].cutShort;
        everyBlock = everyBlock && res.files[i].intact;
    }
    res.intact = !res.cancelled && finished && allPresent && indexMatches && every && cat.intact;
    // A set that was merely not finished, with nothing wrong but perhaps a torn end in its last
    // file, is neither intact nor damaged: both flags come out false.
    const bool onlyCutShort =
        set.condition() == Condition::Unfinished && allPresent && everyBlock && !tornElsewhere && cat.intact;
    // A cancelled check proves nothing, so it counts as damaged and not as sound.
    res.damaged = res.cancelled || !(res.intact || onlyCutShort);
    progress.store(100);
    return res;
}

// ---- Reader

HRESULT Reader::Open(const QString& path, OpenFault* fault)
{
    // Opened before the lock is taken, so other calls are not held up and a failure leaves the set
    // that is open now in place.
    std::shared_ptr<const Archive> set;
    const HRESULT hr = Archive::Open(path, &set, fault);
    if (FAILED(hr))
        return hr;
    std::map<int, ReadAhead> ahead; // waited for once the lock is let go
    std::lock_guard lock(m_mutex);
    m_set = std::move(set);
    // The positions are indexes into the old set's entries and mean nothing in the new one.
    m_cursor.clear();
    ahead.swap(m_ahead);
    // Here m_checkMutex is taken while m_mutex is held. The other methods let m_mutex go before
    // they take it; taking the two in the opposite order could deadlock.
    std::lock_guard checkLock(m_checkMutex);
    m_check = {};
    m_progress.store(0);
    return S_OK;
}

// Calls still under way hold their own pointer to the set, so its files stay open until the last
// of them is done.
void Reader::Close()
{
    std::map<int, ReadAhead> ahead; // waited for once the lock is let go
    std::lock_guard lock(m_mutex);
    m_set.reset();
    m_cursor.clear();
    ahead.swap(m_ahead);
}

bool Reader::IsOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_set != nullptr;
}

// Hands out a counted pointer, so the caller can go on using the set without the lock, even after
// Close or another Open.
std::shared_ptr<const Archive> Reader::Set() const
{
    std::lock_guard lock(m_mutex);
    return m_set;
}

HRESULT Reader::Files(std::vector<QString>* out) const
{
    const auto set = Set();
    if (!set)
        return kNotOpen;
    *out = set->Files();
    return S_OK;
}

HRESULT Reader::TrackIds(std::vector<std::uint32_t>* out) const
{
    const auto set = Set();
    if (!set)
        return kNotOpen;
    out->clear();
    for (const auto& t : set->Tracks())
        out->push_back(t.id);
    return S_OK;
}

HRESULT Reader::FindTrack(std::uint32_t id, std::shared_ptr<const Archive>* set, int* pos) const
{
    std::lock_guard lock(m_mutex);
    return TrackLocked(id, set, pos);
}

// The caller must hold m_mutex. An unknown id gives E_INVALIDARG and a reader without a set
// kNotOpen. The position returned is good only for the set returned with it.
HRESULT Reader::TrackLocked(std::uint32_t id, std::shared_ptr<const Archive>* set, int* pos) const
{
    if (!m_set)
        return kNotOpen;
    *set = m_set;
    *pos = m_set->TrackPosition(id);
    return *pos < 0 ? E_INVALIDARG : S_OK;
}

HRESULT Reader::Track(std::uint32_t id, TrackInfo* out) const
{
    std::shared_ptr<const Archive> set;
    int pos;
    if (const HRESULT hr = FindTrack(id, &set, &pos); FAILED(hr))
        return hr;
    *out = set->Tracks()[pos];
    return S_OK;
}

// Works on the index alone: no data file is read and the track's position does not move.
HRESULT Reader::EdgeTime(std::uint32_t id, bool last, std::int64_t* out) const
{
    std::shared_ptr<const Archive> set;
    int pos;
    if (const HRESULT hr = FindTrack(id, &set, &pos); FAILED(hr))
        return hr;
    const std::size_t n = set->EntryCount(pos);
    if (n == 0)
        return kEndOfTrack;
    *out = set->EntryAt(pos, last ? n - 1 : 0).time;
    return S_OK;
}

HRESULT Reader::FirstTime(std::uint32_t id, std::int64_t* out) const
{
    return EdgeTime(id, false, out);
}
HRESULT Reader::LastTime(std::uint32_t id, std::int64_t* out) const
{
    return EdgeTime(id, true, out);
}

// Touches no state of a Reader, so it can run without the lock and on other threads. *out changes
// only when the read succeeds. With `head` set, at most that many bytes are read, and no source
// block is recorded.
HRESULT Reader::ReadSample(const std::shared_ptr<const Archive>& set, std::uint32_t id, const Entry& e,
                           std::optional<std::uint32_t> head, Sample* out)
{
    Sample s;
    s.track = id;
    s.time = e.time;
    if (head) {
        if (const HRESULT hr = set->ReadHead(id, e, *head, &s.payload); FAILED(hr))
            return hr;
    } else {
        s.payload = TakePayloadBuffer(e.length);
        Archive::BlockOrigin origin;
        if (const HRESULT hr = set->ReadPayload(id, e, &s.payload, &origin); FAILED(hr)) {
            // The buffer goes back to the pool, since a run of failing reads would otherwise drain
            // it.
            GivePayloadBuffer(std::move(s.payload));
            return hr;
        }
        // The source tells a user of the sample where its block can be copied from as it stands,
        // so it is given only if the padding is the zeros a writer would put there.
        if (origin.zeroPadding)
            s.source = SourceBlock{set, e.file, e.offset, id, e.time, e.length, e.crc, origin.sequence};
    }
    if (s.payload.size() == e.length)
        s.crc = e.crc; // ReadBlock verified the whole payload against it
    GivePayloadBuffer(std::move(out->payload)); // a caller's loop reading into one sample
    *out = std::move(s);
    return S_OK;
}

// Reads the sample at the track's position again without moving it. kEndOfTrack also covers a
// track on which no move has been made yet.
HRESULT Reader::CurrentSample(std::uint32_t id, Sample* out)
{
    std::shared_ptr<const Archive> set;
    Entry e;
    {
        std::lock_guard lock(m_mutex);
        int pos = 0;
        if (const HRESULT hr = TrackLocked(id, &set, &pos); FAILED(hr))
            return hr;
        const auto cur = m_cursor.find(pos);
        if (cur == m_cursor.end())
            return kEndOfTrack;
        e = set->EntryAt(pos, cur->second);
    }
    return ReadSample(set, id, e, std::nullopt, out);
}

// Works out the target of a move without making it. A time takes precedence over the step. Without
// a position a forward step starts at the first entry and any other at the last. In a track of 5
// entries a forward step from 4 has no target, and neither has a backward one from 0.
std::optional<std::size_t> Reader::StepIndex(const Archive& set, int pos, int step, std::optional<std::int64_t> at,
                                             std::optional<std::size_t> current)
{
    const std::size_t n = set.EntryCount(pos);
    if (n == 0)
        return std::nullopt;
    if (at)
        return set.FindAt(pos, *at);
    if (!current)
        return step > 0 ? 0 : n - 1;
    if (step > 0 ? *current + 1 >= n : *current == 0)
        return std::nullopt;
    return step > 0 ? *current + 1 : *current - 1;
}

// The caller must hold m_mutex. The position moves before the sample is read, so a read that fails
// later leaves the track on the failing record; a move beyond either end leaves it where it was.
HRESULT Reader::Target(const Archive& set, int pos, int step, std::optional<std::int64_t> at, Entry* out)
{
    const auto cur = m_cursor.find(pos);
    const auto target =
        StepIndex(set, pos, step, at, cur == m_cursor.end() ? std::nullopt : std::optional<std::size_t>(cur->second));
    if (!target)
        return kEndOfTrack;
    m_cursor[pos] = *target;
    *out = set.EntryAt(pos, *target);
    return S_OK;
}

// Moves under the lock and reads without it. A forward move of whole samples also starts reading
// the next one in the background, and the following move takes that result if it lands on the same
// entry.
HRESULT Reader::Move(std::uint32_t id, int step, std::optional<std::int64_t> at, Sample* out,
                     std::optional<std::uint32_t> head)
{
    std::shared_ptr<const Archive> set;
    Entry e;
    // Declared before the lock: a read ahead that is not taken is waited for after it.
    std::future<std::pair<HRESULT, Sample>> ready, stale;
    {
        std::lock_guard lock(m_mutex);
        int pos = 0;
        if (const HRESULT hr = TrackLocked(id, &set, &pos); FAILED(hr))
            return hr;
        if (const HRESULT hr = Target(*set, pos, step, at, &e); FAILED(hr))
            return hr;
        const std::size_t index = m_cursor.find(pos)->second;
        // A read ahead is used up or dropped by the track's next move. One for another entry, or
        // one met by a head read, becomes `stale`; the destructor of its future waits for the
        // thread, which must not happen under the lock.
        if (const auto ahead = m_ahead.find(pos); ahead != m_ahead.end()) {
            (!head && ahead->second.index == index ? ready : stale) = std::move(ahead->second.result);
            m_ahead.erase(ahead);
        }
        if (step > 0 && !at && !head)
            if (const auto next = StepIndex(*set, pos, 1, std::nullopt, index)) {
                const Entry following = set->EntryAt(pos, *next);
                // For small records starting a thread would cost more than the read it saves.
                if (following.length >= kReadAheadSmallest) {
                    try {
                        // The task holds its own pointer to the set, so closing the reader does
                        // not pull the files away from under the read.
                        m_ahead[pos] = {*next, std::async(std::launch::async, [set, id, following] {
                                            std::pair<HRESULT, Sample> r;
                                            r.first = ReadSample(set, id, following, std::nullopt, &r.second);
                                            return r;
                                        })};
                    } catch (const std::system_error&) {
                        // No thread to spare: the next move reads for itself.
                    }
                }
            }
    }
    if (!ready.valid())
        return ReadSample(set, id, e, head, out);
    // Waits if the read is still going on. A failure is returned as if the record had been read
    // here, with the position already on it.
    auto [hr, s] = ready.get();
    if (FAILED(hr))
        return hr;
    GivePayloadBuffer(std::move(out->payload)); // as ReadSample hands back the caller's buffer
    *out = std::move(s);
    return S_OK;
}

// Gives the same samples as repeated single steps forward, read side by side. S_OK says only that
// the batch was made: each element has its own result, and a failure or the end of the track can
// be the last one only.
HRESULT Reader::NextSamples(std::uint32_t id, std::size_t max, std::vector<SampleMove>* out)
{
    out->clear();
    if (max == 0)
        return E_INVALIDARG;
    std::shared_ptr<const Archive> set;
    std::vector<Entry> entries;
    HRESULT end = S_OK; // the move that ends the batch before any read, kEndOfTrack
    int pos = 0;
    {
        std::lock_guard lock(m_mutex);
        if (const HRESULT hr = TrackLocked(id, &set, &pos); FAILED(hr))
            return hr;
        std::uint64_t bytes = 0;
        // Tested before a sample is added, so at least one is taken however large it is, and the
        // batch may go over kRunBytes by its last sample.
        while (entries.size() < max && bytes < kRunBytes) {
            Entry e;
            if (FAILED(end = Target(*set, pos, 1, std::nullopt, &e)))
                break;
            bytes += e.length;
            entries.push_back(e);
        }
    }
    // Sized in full beforehand, because the workers write to their own elements at the same time
    // and the vector must not move meanwhile.
    out->resize(entries.size());
    std::uint64_t bytes = 0;
    for (const Entry& e : entries)
        bytes += e.length;
    SideBySide(entries.size(), bytes, [&](std::size_t, std::size_t i) {
        (*out)[i].result = ReadSample(set, id, entries[i], std::nullopt, &(*out)[i].sample);
    });
    const auto failed = std::find_if(out->begin(), out->end(), [](const SampleMove& m) { return FAILED(m.result); });
    if (failed != out->end()) {
        // The single moves stop on the record that failed: the position goes back to it.
        const std::size_t back = static_cast<std::size_t>(out->end() - failed) - 1;
        {
            std::lock_guard lock(m_mutex);
            Entry e;
            for (std::size_t k = 0; k < back; ++k)
                Target(*set, pos, -1, std::nullopt, &e);
        }
        out->erase(failed + 1, out->end());
    } else if (FAILED(end)) {
        out->push_back({end, {}});
    }
    return S_OK;
}

HRESULT Reader::HeadMoves(std::uint32_t id, int step, std::optional<std::int64_t> at, std::size_t max,
                          std::vector<HeadMove>* out)
{
    out->resize(max);
    std::size_t count = 0;
    const HRESULT hr = HeadMoves(id, step, at, out->data(), max, &count);
    out->resize(count);
    return hr;
}

// Moves up to max times and gives only the records' heads. A failing record or the end of the
// track is the last result of the batch, while the call itself returns S_OK. The position ends on
// the last entry reached, a failing one included.
template <class Out>
HRESULT Reader::HeadMoves(std::uint32_t id, int step, std::optional<std::int64_t> at, Out* out, std::size_t max,
                          std::size_t* count)
{
    *count = 0;
    std::shared_ptr<const Archive> set;
    {
        std::lock_guard lock(m_mutex);
        int pos = 0;
        if (const HRESULT hr = TrackLocked(id, &set, &pos); FAILED(hr))
            return hr;
        if (set->CarriesHeads()) {
            // Straight from the mapped index: no data file is read, and the track's cursor is
            // looked up and stored once a batch, not once an entry.
            if (max == 0)
                return S_OK;
            const auto cur = m_cursor.find(pos);
            const std::optional<std::size_t> target = StepIndex(
                *set, pos, step, at, cur == m_cursor.end() ? std::nullopt : std::optional<std::size_t>(cur->second));
            if (!target) {
                Give(out[0], 0, {}, kEndOfTrack);
                *count = 1;
                return S_OK;
            }
            std::size_t reached = *target;
            *count = set->HeadsFrom(pos, *target, step, out, max, &reached);
            m_cursor[pos] = reached;
            return S_OK;
        }
    }
    // An index without heads (a set of the first version): one head read per record.
    while (*count < max) {
        Sample s;
        // The time applies to the first move only. The later ones go on from there by `step`.
        const HRESULT hr = Move(id, step, *count == 0 ? at : std::nullopt, &s, static_cast<std::uint32_t>(kGovLength));
        Out& m = out[(*count)++];
        if (FAILED(hr)) {
            Give(m, 0, {}, hr);
            break;
        }
        Give(m, s.time, HeadOfRecord(s.payload.data(), s.payload.size()), S_OK);
    }
    return S_OK;
}

// A forward walk like HeadMoves, summed up in runs. The lock is held throughout, which costs
// little as the walk reads the index and not the data files. An index without heads gives
// E_NOTIMPL, and the caller has to do without runs.
HRESULT Reader::RunMoves(std::uint32_t id, const RunLimits& limits, MediaFileRecordRun* out, std::size_t max,
                         std::size_t* count)
{
    *count = 0;
    std::lock_guard lock(m_mutex);
    std::shared_ptr<const Archive> set;
    int pos = 0;
    if (const HRESULT hr = TrackLocked(id, &set, &pos); FAILED(hr))
        return hr;
    if (!set->CarriesHeads())
        return E_NOTIMPL;
    if (max == 0)
        return S_OK;
    const auto cur = m_cursor.find(pos);
    const std::optional<std::size_t> target = StepIndex(
        *set, pos, 1, std::nullopt, cur == m_cursor.end() ? std::nullopt : std::optional<std::size_t>(cur->second));
    if (!target) {
        Give(out[0].first, 0, {}, kEndOfTrack);
        out[0].last = out[0].first;
        out[0].count = 1;
        *count = 1;
        return S_OK;
    }
    std::size_t reached = *target;
    *count = set->RunsFrom(pos, *target, limits, out, max, &reached);
    // The next call goes on after the last run given, so a walk can be split over as many calls as
    // the caller likes.
    m_cursor[pos] = reached;
    return S_OK;
}

// The template's body is in this source file, so each result form used elsewhere has to be
// instantiated here, or it will not link.
template HRESULT Reader::HeadMoves(std::uint32_t, int, std::optional<std::int64_t>, HeadMove*, std::size_t,
                                   std::size_t*);
template HRESULT Reader::HeadMoves(std::uint32_t, int, std::optional<std::int64_t>, MediaFileRecordHead*, std::size_t,
                                   std::size_t*);

// With a time given the step has no say, and the 0 also keeps Move from reading ahead after a
// jump.
HRESULT Reader::SampleAt(std::uint32_t id, std::int64_t time, Sample* out)
{
    return Move(id, 0, time, out);
}
HRESULT Reader::NextSample(std::uint32_t id, Sample* out)
{
    return Move(id, 1, std::nullopt, out);
}
HRESULT Reader::PreviousSample(std::uint32_t id, Sample* out)
{
    return Move(id, -1, std::nullopt, out);
}
HRESULT Reader::SampleHeadAt(std::uint32_t id, std::int64_t time, std::uint32_t headBytes, Sample* out)
{
    return Move(id, 0, time, out, headBytes);
}
HRESULT Reader::NextSampleHead(std::uint32_t id, std::uint32_t headBytes, Sample* out)
{
    return Move(id, 1, std::nullopt, out, headBytes);
}
HRESULT Reader::PreviousSampleHead(std::uint32_t id, std::uint32_t headBytes, Sample* out)
{
    return Move(id, -1, std::nullopt, out, headBytes);
}

// Runs the check anew each time, on the set that was open when it was called, and keeps the result
// for IsDamaged and RecordingFlags.
HRESULT Reader::Check(bool* intact)
{
    const auto set = Set();
    if (!set)
        return kNotOpen;
    std::lock_guard lock(m_checkMutex);
    // Cleared only with m_checkMutex held, so a second call cannot wipe out a cancel meant for a
    // check still running.
    m_cancel.store(false);
    m_check = CheckSet(*set, m_cancel, m_progress);
    *intact = m_check.intact;
    return S_OK;
}

// Runs a check only if the set open now has no result yet. A result from a cancelled Check counts
// as one, so it is kept and not made good here.
HRESULT Reader::EnsureChecked()
{
    const auto set = Set();
    if (!set)
        return kNotOpen;
    std::lock_guard lock(m_checkMutex);
    if (!m_check.ran) {
        // This check cannot be stopped from outside; it is given a flag of its own that stays
        // false.
        const std::atomic<bool> never{false};
        m_check = CheckSet(*set, never, m_progress);
    }
    return S_OK;
}

HRESULT Reader::IsDamaged(bool* damaged)
{
    if (const HRESULT hr = EnsureChecked(); FAILED(hr))
        return hr;
    std::lock_guard lock(m_checkMutex);
    *damaged = m_check.damaged;
    return S_OK;
}

// `name` may be a full path or a bare file name, with either kind of separator, and the first file
// that matches is used. A missing file is treated like an unknown name, with E_INVALIDARG and
// *flags unchanged.
HRESULT Reader::RecordingFlags(const QString& name, std::uint8_t* flags)
{
    if (const HRESULT hr = EnsureChecked(); FAILED(hr))
        return hr;
    const auto set = Set();
    if (!set)
        return kNotOpen;
    QString wanted = name;
    wanted.replace(u'\\', u'/');
    std::lock_guard lock(m_checkMutex);
    for (std::size_t i = 0; i < m_check.files.size(); ++i) {
        const FileVerdict& v = m_check.files[i];
        if (!v.present || (v.path != wanted && QFileInfo(v.path).fileName() != wanted))
            continue;
        std::uint8_t f = 0;
        // CheckSet puts the catalogue first in the list.
        if (i == 0)
            f |= kRecordingCatalogue;
        // Describes the set and not the file: all files of a finished set get it, even a damaged
        // one.
        if (set->condition() == Condition::Finished)
            f |= kRecordingIndexed;
        if (v.intact)
            f |= kRecordingIntact;
        if (v.belongs)
            f |= kRecordingBelongs;
        *flags = f;
        return S_OK;
    }
    return E_INVALIDARG;
}

} // namespace TNX::Qzt
