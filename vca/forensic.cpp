/*
 * Replays recorded ZLM packets from a source through a VCA plug-in and reports progress and alarms
 * to the caller. KERT_startSearch picks plug-in, layer and direction; packets then arrive at
 * OnPacket, wait in a time-ordered PacketList, pass a converter for layers 3 to 10 and reach the
 * plug-in, whose alarms return through OnAlarm. A forward search hands packets on while it plays,
 * whereas a backward one collects them and processes them once the replay stops. The plug-in
 * folder must be set before a start, and a global set of live handles decides whether a stop or
 * option call may touch its handle.
 */
#include "vca/forensic.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vca/config.h"
#include "vca/layer0.h"
#include "vca/layerdecoder.h"
#include "vca/object.h"
#include "vca/vcalog.h"
#include "vca/vcaplugin.h"
#include "vca/vcatime.h"
#include "vca/zlm.h"

namespace vca {

namespace {

// The sign of a speed is the direction of play: positive forward, negative backward. A handle
// whose speed is 0 has had its replay stopped.
constexpr std::int32_t kForwardSpeed = 9999;
constexpr std::int32_t kSourceTimeoutMs = 4000;
// Largest packet a Record can hold. OnPacket and Insert turn away longer ones, which keeps their
// copies inside the fixed buffers.
constexpr std::uint32_t kRecordBytes = 1500;
// How far, in sequence numbers, a forward record must trail the newest one before it may be handed
// on.
constexpr std::uint16_t kForwardLag = 15;
// Used when the caller gives no configuration, or one of four bytes or fewer.
constexpr std::uint32_t kDefaultAlgorithm = 0x00090001;
constexpr std::int32_t kOptionBytes = 2048;

// ---- Plug-ins

struct Algorithm {
    std::uint32_t id;
    std::string path;
};
struct Plugin {
    const void* first;
    std::uint32_t id;
    std::uint32_t value;
    std::string path;
};

// Guards the folder, both catalogues and their flags. The Build functions take no lock themselves:
// CreatePlugin holds it around them.
std::mutex g_registryLock;
std::string g_folder;
std::string g_algorithmsFolder, g_pluginsFolder;
bool g_algorithmsBuilt = false, g_pluginsBuilt = false;
std::vector<Algorithm> g_algorithms;
std::vector<Plugin> g_plugins;

// Empty when the path does not exist or cannot be resolved; callers treat that as "leave it out".
std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The libraries of the folder, in the order the folder lists them, each by its absolute path;
// names that resolve outside the folder are left out.
std::vector<std::string> PluginFiles(const std::string& folder)
{
    std::vector<std::string> files;
    // A relative folder yields no libraries at all, since its meaning would change with the
    // working directory.
    if (folder.empty() || folder.front() != '/')
        return files;
    const std::string real = RealPath(folder);
    if (real.empty())
        return files;
    DIR* dir = opendir(real.c_str());
    if (!dir)
        return files;
    while (const dirent* entry = readdir(dir)) {
        if (fnmatch("plugin*.so", entry->d_name, 0) != 0)
            continue;
        const std::string path = real + "/" + entry->d_name;
        const std::string target = RealPath(path);
        // The resolved file must sit directly in the folder. With /opt/p as the folder, a link to
        // /opt/q/plugina.so fails the prefix test and one to /opt/p/sub/plugina.so fails on the
        // further slash; a link to a neighbour in /opt/p passes.
        if (target.empty() || target.rfind(real + "/", 0) != 0 ||
            target.find('/', real.size() + 1) != std::string::npos)
            continue;
        files.push_back(path);
    }
    closedir(dir);
    return files;
}

// Null for an empty or relative path, so callers can pass on the result of a failed lookup
// unchecked. RTLD_NOW makes a library with unresolved functions fail here instead of in the middle
// of a search.
void* OpenLibrary(const std::string& path)
{
    // An absolute path: the loader searches nowhere else.
    return path.empty() || path.front() != '/' ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// Rebuilds the list only when the folder has changed since the last build, as every library has to
// be opened to be asked.
void BuildAlgorithms()
{
    if (g_algorithmsBuilt && g_algorithmsFolder == g_folder)
        return;
    g_algorithms.clear();
    for (const std::string& path : PluginFiles(g_folder)) {
        void* library = OpenLibrary(path);
        if (!library)
            continue;
        if (auto get = reinterpret_cast<VcaGetSupportedAlgorithms>(dlsym(library, "getSupportedAlgorithms"))) {
            const std::uint32_t* ids = get();
            if (!ids)
                std::fputs("Error empty model list\n", stderr);
            // The ids end at a zero. They are copied out because the array belongs to the library,
            // which is closed right after.
            for (; ids && *ids; ++ids)
                g_algorithms.push_back({*ids, path});
        }
        dlclose(library);
    }
    g_algorithmsBuilt = true;
    g_algorithmsFolder = g_folder;
}

// Only a list built with argument 0 is kept for reuse; any other argument forces a rebuild now and
// on the next call.
void BuildPlugins(std::int32_t argument)
{
    if (g_pluginsBuilt && g_pluginsFolder == g_folder && argument == 0)
        return;
    g_plugins.clear();
    for (const std::string& path : PluginFiles(g_folder)) {
        void* library = OpenLibrary(path);
        if (!library)
            continue;
        auto get = reinterpret_cast<VcaGetSupportedPlugins>(dlsym(library, "getSupportedPlugins"));
        const VcaPluginEntry* entries = get ? get(argument) : nullptr;
        for (; entries && entries->first; ++entries)
            g_plugins.push_back({entries->first, entries->algorithm, entries->value, path});
        if (!get)
            dlclose(library); // the libraries that serve stay loaded
    }
    g_pluginsBuilt = argument == 0;
    g_pluginsFolder = g_folder;
}

// The plug-in object for `algorithm`; its library stays loaded for the process.
VcaUiPlugin* CreatePlugin(std::uint32_t algorithm, void* context)
{
    std::lock_guard lock(g_registryLock);
    std::string path;
    bool byAlgorithmList = algorithm == 0;
    if (byAlgorithmList) {
        BuildAlgorithms();
        int best = 512;
        // This branch runs for algorithm 0 alone, so only ids with a zero upper half qualify and
        // the distance is simply their low byte: id 2 beats id 5. On a tie the library listed
        // first stays.
        for (const Algorithm& a : g_algorithms) {
            if ((a.id >> 16) != (algorithm >> 16))
                continue;
            int d = static_cast<int>(a.id & 0xFF) - static_cast<int>(algorithm & 0xFF);
            if (d < 0)
                d = 256 - d;
            if (d < best) {
                best = d;
                path = a.path;
            }
        }
    } else {
        BuildPlugins(0);
        // The upper 16 bits are the family and the first library listed for it wins: 0x00090001 is
        // served by any entry 0x0009xxxx.
        for (const Plugin& p : g_plugins)
            if ((p.id >> 16) == (algorithm >> 16) && !p.path.empty()) {
                path = p.path;
                break;
            }
    }
    // When nothing matched, the path is still empty, the open gives null and the caller sees a
    // failed start.
    void* library = OpenLibrary(path);
    if (!library)
        return nullptr;
    VcaUiPlugin* plugin = nullptr;
    const char* folder = g_folder.c_str();
    // The newer entry point is tried only for a library found through the algorithm list; without
    // it, or when it returns null, the older one gets its turn.
    if (byAlgorithmList)
        if (auto v2 = reinterpret_cast<VcaCreateUiPluginV2>(dlsym(library, "createUiPluginV2")))
            plugin = v2(folder, "en", 0, context, 0);
    if (!plugin)
        if (auto v1 = reinterpret_cast<VcaCreateUiPlugin>(dlsym(library, "createUiPlugin")))
            plugin = v1(folder, "en", 0, context);
    if (!plugin) {
        dlclose(library);
        return nullptr;
    }
    plugin->SetAlgorithm(algorithm, nullptr, 0);
    return plugin;
}

// ---- The packet list

struct Record {
    // Only the first `length` bytes are ever read, so they are neither cleared nor copied whole.
    Record() {}
    std::uint8_t bytes[kRecordBytes];
    std::uint32_t length = 0;
    std::uint16_t sequence = 0;
    std::uint32_t stamp = 0;
    VcaTime time;
};

// Holds packets in time order between the replay and the plug-in. m_ready counts the records at
// the front that may leave: forward it grows as packets come in, backward it stays 0 until
// ReleaseAll, because earlier packets may still have to go in front.
class PacketList {
public:
    explicit PacketList(bool forward) : m_forward(forward) {}

    // Sets the pair of time and stamp from which packet times are derived. The first base also
    // dates the records that arrived before it; later ones affect only records inserted
    // afterwards.
    void SetBase(VcaTime time, std::uint32_t stamp)
    {
        std::lock_guard lock(m_lock);
        m_base = time;
        m_baseStamp = stamp;
        m_newBase = true;
        if (!m_baseKnown) {
            m_baseKnown = true;
            for (Record& r : m_records)
                r.time = TimeOf(r.stamp);
        }
    }
    VcaTime Base() const
    {
        std::lock_guard lock(m_lock);
        return m_base;
    }
    VcaTime TimeOfStamp(std::uint32_t stamp) const
    {
        std::lock_guard lock(m_lock);
        return TimeOf(stamp);
    }

    // Dates the packet, drops a repeat and files it at the end that keeps time order. A packet of
    // bare header size, of another payload type or above kRecordBytes is ignored.
    void Insert(const std::uint8_t* packet, std::uint32_t length)
    {
        if (length <= 12 || length > kRecordBytes || (packet[1] & 0x7F) != kZlmPayloadType)
            return;
        std::lock_guard lock(m_lock);
        const auto sequence = static_cast<std::uint16_t>(packet[2] << 8 | packet[3]);
        const std::uint32_t stamp = LoadBe32(packet + 4);
        const VcaTime time = TimeOf(stamp);
        // The same sequence number twice in a row is a duplicate. It is let through only if a new
        // base has come since and puts the packet before the last one, as then it is a different
        // packet.
        if (m_hasLast && sequence == m_lastSequence && !(m_newBase && time < m_lastTime))
            return;
        if (!(time == m_lastTime))
            m_newBase = false;
        m_hasLast = true;
        m_lastSequence = sequence;
        m_lastTime = time;
        // Reverse arrival goes to the front: the list stays in time order.
        Record& r = m_forward ? m_records.emplace_back() : m_records.emplace_front();
        std::memcpy(r.bytes, packet, length);
        r.length = length;
        r.sequence = sequence;
        r.stamp = stamp;
        r.time = time;
        // Without a base the times mean nothing yet, so nothing is released. The 16-bit difference
        // survives the wrap of the sequence: with 5 as the newest, record 65526 gives 15 and is
        // ready, while 65527 gives 14 and waits.
        if (m_forward && m_baseKnown)
            while (m_ready < m_records.size() &&
                   static_cast<std::uint16_t>(r.sequence - m_records[m_ready].sequence) >= kForwardLag)
                ++m_ready;
    }

    std::size_t Ready() const
    {
        std::lock_guard lock(m_lock);
        return m_ready;
    }
    // Everything is ready (the end of the data).
    void ReleaseAll()
    {
        std::lock_guard lock(m_lock);
        m_ready = m_records.size();
    }
    // Copies the oldest ready record out and removes it; false when none is ready. m_ready counts
    // from the front, so it has to shrink with each removal.
    bool Take(Record* out)
    {
        std::lock_guard lock(m_lock);
        if (m_ready == 0 || m_records.empty())
            return false;
        const Record& front = m_records.front();
        std::memcpy(out->bytes, front.bytes, front.length);
        out->length = front.length;
        out->sequence = front.sequence;
        out->stamp = front.stamp;
        out->time = front.time;
        m_records.pop_front();
        --m_ready;
        return true;
    }

private:
    VcaTime TimeOf(std::uint32_t stamp) const { return VcaTime::FromReference(m_base, m_baseStamp, stamp); }

    mutable std::mutex m_lock;
    const bool m_forward;
    std::deque<Record> m_records;
    std::size_t m_ready = 0; // the records before it may be handed on
    VcaTime m_base;
    std::uint32_t m_baseStamp = 0;
    bool m_baseKnown = false, m_newBase = false, m_hasLast = false;
    std::uint16_t m_lastSequence = 0;
    VcaTime m_lastTime;
};

} // namespace

// State of one search, created by KERT_startSearch and deleted by Free alone. The atomics are
// shared between the replay's callbacks and the caller's stop without taking `lock`.
struct KERT_SearchHandle {
    std::unique_ptr<KERT_ReplayClient> source;
    VcaUiPlugin* plugin = nullptr;
    std::unique_ptr<C_ZLMTrajectoriesToLayer0> converter;
    std::unique_ptr<PacketList> list;
    VcaTime start, end;
    std::int32_t layer = 0;
    std::atomic<std::int32_t> speed{-kForwardSpeed};
    std::atomic<std::uint64_t> current{0};
    // Climbs from 0 to 99 while the replay runs, then ends at 100, or at -1 when the source timed
    // out or could not connect.
    std::atomic<std::int32_t> progress{0};
    std::atomic<std::int32_t> alarm{0};
    std::uint16_t lastConverted = 0;
    bool hasConverted = false;
    KERT_ProgressCallback callback = nullptr;
    void* user = nullptr;
    // `stopped` makes the packet loops quit early; `tearingDown` lets just the first teardown
    // request through.
    std::atomic<bool> stopped{false}, tearingDown{false};
    VcaTime wallStart;
    std::int32_t startSeconds = 0, endSeconds = 0;
    // Recursive because ProcessPackets calls StopReplay while it already holds the lock.
    std::recursive_mutex lock; // packet processing
};

namespace {

std::mutex g_liveLock;
std::set<KERT_SearchHandle*> g_live;
std::atomic<int> g_teardowns{0};

// The caller must hold g_liveLock. The pointer is only looked up, not followed, so a handle that
// was freed long ago may be passed.
bool Live(KERT_SearchHandle* h)
{
    return h && g_live.count(h) != 0;
}

void Report(KERT_SearchHandle* h, VcaTime time, std::int32_t progress, std::int32_t alarm)
{
    if (h->callback)
        h->callback(h->user, time.Seconds(), time.Milliseconds(), progress, alarm);
}

void ReportNow(KERT_SearchHandle* h)
{
    Report(h, VcaTime(h->current.load()), h->progress.load(), h->alarm.load());
}

// Maps a time to 1..99 within the requested range and reports it if it is a step forward. For 100
// to 200 seconds, 150 gives 50 * 98 / 100 + 1 = 50. The two outer cases also cover an empty range,
// so the division never sees zero.
void UpdateProgress(KERT_SearchHandle* h, std::uint32_t seconds)
{
    const auto s = static_cast<std::int64_t>(seconds);
    const std::int64_t from = h->startSeconds, to = h->endSeconds;
    std::int64_t p = 0;
    if (s <= from)
        p = 1;
    else if (s >= to)
        p = 99;
    else
        p = (s - from) * 98 / (to - from) + 1;
    // Backward play begins at the end of the range, so the scale is turned round: the end second
    // gives 1 and the start second 99.
    if (h->layer > 0)
        p = 100 - p;
    // Progress only rises; a time reference that repeats or steps back is not reported.
    if (p >= 1 && p <= 99 && p > h->progress.load()) {
        ForensicSearchLog().Write(kLogCalls, "prog %d\n", static_cast<int>(p));
        h->progress.store(static_cast<std::int32_t>(p));
        ReportNow(h);
    }
}

bool HeaderLength(const std::uint8_t* packet, std::uint32_t length, std::uint32_t* out)
{
    RtpHeader rtp;
    if (!ParseRtpHeader(packet, length, &rtp))
        return false;
    *out = rtp.headerLength;
    return true;
}

// The objects of a record's tag-4 units (bit 0x10), through one decoder for every search.
void LogObjects(VcaLog& log, const Record& r)
{
    // One decoder serves all searches, so the lock covers the whole decode. `space` is the
    // decoder's working memory and has to be constructed before it.
    static std::mutex lock;
    static std::vector<std::uint8_t> space(10000);
    static C_ZLMLayerDecoder_RTP decoder(C_ZLMBitStream(space.data(), static_cast<std::uint32_t>(space.size())));
    std::lock_guard guard(lock);
    decoder.Reset();
    decoder.ReadPacket(C_ZLMBitStream(r.bytes, r.length));
    for (; decoder.HasUnit(); decoder.NextUnit()) {
        if (decoder.GetTag() != ZLM_ObjectTag)
            continue;
        log.Write(kLogDecoding, "timestamp %d\n", static_cast<int>(decoder.GetTimestamp()));
        C_ZLMObjectDecoder object;
        if (!object.ReadObject(decoder.GetPayload()))
            continue;
        C_ZLMShape shape;
        bool found = false;
        for (; object.HasProperty() && !found; object.NextProperty())
            found = object.GetShape(&shape);
        log.Write(kLogDecoding, "   objid %d center %d %d\n", static_cast<int>(object.GetObjectId()),
                  found ? shape.centerX : 0, found ? shape.centerY : 0);
    }
}

// The record about to be handed on, its unit tags and time (bit 0x8), its objects (bit 0x10).
void LogRecord(const Record& r)
{
    VcaLog& log = ForensicSearchLog();
    if (log.Wants(kLogCalls)) {
        std::string tags;
        // Starts as the full length: if the header cannot be parsed the value stays, and the loop
        // below finds no units to walk.
        std::uint32_t header = r.length;
        HeaderLength(r.bytes, r.length, &header);
        for (std::uint32_t pos = header; pos + kUnitHeaderLength <= r.length;) {
            const ZlmUnitHeader unit = ZlmUnitHeader::Parse(r.bytes + pos);
            tags += " " + std::to_string(unit.tag);
            pos += kUnitHeaderLength + unit.length;
        }
        log.Write(kLogCalls, "\t\t\t\tproc %02x%02x %02x%02x seq %08x tags:%s ", r.bytes[0], r.bytes[1], r.bytes[2],
                  r.bytes[3], static_cast<unsigned>(r.sequence), tags.c_str());
        log.Write(kLogCalls, "Time = %s\n", r.time.Text().c_str());
    }
    if (log.Wants(kLogDecoding))
        LogObjects(log, r);
}

// Gives the plug-in the payload behind the RTP header, along with the whole packet. The time
// becomes the search's current position even if the header does not parse and nothing is
// delivered.
void HandOn(KERT_SearchHandle* h, VcaTime time, const std::uint8_t* packet, std::uint32_t length)
{
    h->current.store(time.Raw());
    std::uint32_t header = 0;
    if (HeaderLength(packet, length, &header))
        h->plugin->ProcessData(time.Low(), time.High(), packet + header, length - header, packet);
}

// These layers go through the converter, which turns them into layer 0 packets; others reach the
// plug-in as they came.
bool TrajectoryLayer(std::int32_t layer)
{
    return layer >= 3 && layer <= 10;
}

void StopReplay(KERT_SearchHandle* h, std::int32_t finalProgress);

// Empties the converter's output into the plug-in. A packet has to be released after use, or the
// loop would see the same one again.
void HandOnConverted(KERT_SearchHandle* h)
{
    C_ZLMTrajectoriesToLayer0& c = *h->converter;
    while (c.HasPacket() && !h->stopped.load()) {
        const C_ZLMBitStream p = c.GetCurrentPacket();
        const std::uint8_t* bytes = p.Base();
        const std::uint32_t length = p.Size();
        if (length >= 12) {
            const std::uint16_t sequence = static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]);
            // A gap in the converted sequence means the scene is not continuous, so a standing
            // alarm is cleared and reported as 0. The cast makes 0 the proper successor of 65535.
            if (h->hasConverted && sequence != static_cast<std::uint16_t>(h->lastConverted + 1)) {
                h->alarm.store(0);
                Report(h, VcaTime(h->current.load()), h->progress.load(), 0);
            }
            h->hasConverted = true;
            h->lastConverted = sequence;
            const auto pair = c.GetLastTag7Pair();
            const VcaTime reference = VcaTime::FromWords(pair.first, pair.second);
            const VcaTime time = VcaTime::FromReference(reference, c.GetLastTag7First(), LoadBe32(bytes + 4));
            // Time running backwards breaks continuity as well and clears the alarm in the same
            // way.
            if (time < VcaTime(h->current.load())) {
                h->alarm.store(0);
                Report(h, VcaTime(h->current.load()), h->progress.load(), 0);
            }
            HandOn(h, time, bytes, length);
        }
        c.ReleasePacket();
    }
}

// Hands on whatever is ready. In a backward search that is nothing while the replay runs;
// StopReplay does the work there.
void ProcessPackets(KERT_SearchHandle* h)
{
    std::lock_guard lock(h->lock);
    ForensicSearchLog().Write(kLogCalls, "processPackets %d\n", static_cast<int>(h->list->Ready()));
    Record r;
    while (!h->stopped.load() && h->list->Take(&r)) {
        LogRecord(r);
        // A forward search ends with the first record dated after the end. That record is dropped,
        // and StopReplay drains the rest.
        if (h->layer == 0 && r.time > h->end) {
            ForensicSearchLog().Write(kLogCalls, "Process packets: stopTime reached\n");
            StopReplay(h, 100);
            return;
        }
        if (TrajectoryLayer(h->layer)) {
            h->converter->ProcessPacket(C_ZLMBitStream(r.bytes, r.length));
            HandOnConverted(h);
        } else {
            HandOn(h, r.time, r.bytes, r.length);
        }
    }
}

// Ends the replay and processes everything still waiting, then reports finalProgress: 100 for a
// completed range, -1 for a failed source. Progress 99 is reported first in both cases.
void StopReplay(KERT_SearchHandle* h, std::int32_t finalProgress)
{
    std::lock_guard lock(h->lock);
    ForensicSearchLog().Write(kLogCalls, "stopReplay speed: %d, progress: %d\n", h->speed.load(), h->progress.load());
    if (h->speed.load() != 0 && !h->stopped.load()) {
        h->progress.store(99);
        ReportNow(h);
        // Zero speed makes OnPacket ignore later packets and turns a second StopReplay into a
        // no-op. It must be set before the source is stopped and the list drained, so that the
        // list no longer grows.
        h->speed.store(0);
        h->source->stop();
        // Frees the records a forward search held back for its lag, and in a backward search the
        // entire collection, now in time order from oldest to newest.
        h->list->ReleaseAll();
        ForensicSearchLog().Write(kLogCalls, "processPackets %d\n", static_cast<int>(h->list->Ready()));
        Record r;
        while (!h->stopped.load() && h->list->Take(&r)) {
            LogRecord(r);
            if (TrajectoryLayer(h->layer)) {
                h->converter->ProcessPacket(C_ZLMBitStream(r.bytes, r.length));
                HandOnConverted(h);
            } else if (!(h->layer == 0 && r.time > h->end)) {
                HandOn(h, r.time, r.bytes, r.length);
            }
        }
        if (TrajectoryLayer(h->layer) && !h->stopped.load()) {
            // No more input will come, so the converter is told to give out what it still holds;
            // the packets are then delivered like the earlier ones.
            h->converter->Flush();
            HandOnConverted(h);
        }
        // A call without data, dated at the end of the range, tells the plug-in that the stream is
        // over. A search stopped by the caller does not send it.
        if (!h->stopped.load())
            h->plugin->ProcessData(h->end.Low(), h->end.High(), nullptr, 0, kVcaEndMarker);
        h->progress.store(finalProgress);
        ReportNow(h);
    }
    ForensicSearchLog().Write(kLogCalls, "EndOfstopReplay\n");
}

// Only a forward search takes its time base from the source; a backward one reads it from the time
// reference units in OnPacket.
void OnSyncInfo(void* user, std::uint32_t seconds, std::uint32_t milliseconds, std::uint32_t stamp)
{
    auto* h = static_cast<KERT_SearchHandle*>(user);
    if (h && h->speed.load() > 0)
        h->list->SetBase(VcaTime::FromReferenceSeconds(seconds, milliseconds), stamp);
}

// Entry point for replayed packets. It filters by type and layer, walks the units for time
// references to keep base and progress current, then queues the packet. A length of 0 means a
// timeout, and a negative length or null packet a failed connection; both end the search with -1.
void OnPacket(void* user, const std::uint8_t* packet, std::int32_t length)
{
    auto* h = static_cast<KERT_SearchHandle*>(user);
    if (!h)
        return;
    VcaLog& log = ForensicSearchLog();
    if (length <= 0 || !packet) {
        if (length == 0)
            log.Write(kLogCalls, "Stop via timeout\n");
        else
            log.Write(kLogCalls, "Connect failed vp %p\n", static_cast<void*>(h));
        StopReplay(h, -1);
        return;
    }
    if (h->speed.load() == 0)
        return;
    const auto n = static_cast<std::uint32_t>(length);
    if (n <= 15 || n > kRecordBytes || (packet[1] & 0x7F) != kZlmPayloadType) {
        log.Write(kLogCalls, "skip  %08x.%08x pt=%2d, l=%d\n", LoadBe32(packet), n >= 8 ? LoadBe32(packet + 4) : 0,
                  packet[1] & 0x7F, length);
        return;
    }
    // The layer is the upper half of byte 14, so 0x30 is layer 3. The length check above is what
    // makes this byte readable.
    const std::int32_t packetLayer = packet[14] >> 4;
    log.Write(kLogCalls, "get  %2d %04x  seq %d l%d ts %d\n", packetLayer, ZlmUnitHeader::Parse(packet + 12).tag,
              packet[2] << 8 | packet[3], length, static_cast<int>(LoadBe32(packet + 4)));
    // A layer 1 search is fed with layer 0 packets, though it still plays backward.
    if (packetLayer != (h->layer == 1 ? 0 : h->layer))
        return;
    RtpHeader rtp;
    if (!ParseRtpHeader(packet, n, &rtp))
        return;
    // Time references may be rewritten below, and the source's buffer is const, so the work is
    // done on a copy.
    std::uint8_t copy[kRecordBytes];
    std::memcpy(copy, packet, n);
    for (std::uint32_t pos = rtp.headerLength; pos + kUnitHeaderLength <= n;) {
        const ZlmUnitHeader unit = ZlmUnitHeader::Parse(copy + pos);
        const std::uint32_t next = pos + kUnitHeaderLength + unit.length;
        // A unit that claims to reach beyond the packet ends the walk; the packet itself is still
        // queued.
        if (next > n)
            break;
        if (unit.tag == ZLM_TimeReferenceTag && unit.length >= 12) {
            std::uint8_t* p = copy + pos + kUnitHeaderLength;
            const std::uint32_t stamp = LoadBe32(p);
            VcaTime time;
            // Backward, the reference in the packet is believed and becomes the new base. Forward,
            // the base from OnSyncInfo rules, and the reference is overwritten with the time
            // derived from it, so the plug-in sees times that agree with those it is handed.
            if (h->speed.load() < 0) {
                time = VcaTime::FromWords(LoadBe32(p + 4), LoadBe32(p + 8));
                h->list->SetBase(time, stamp);
            } else {
                time = VcaTime(h->list->TimeOfStamp(stamp).Ticks());
                StoreBe32(p + 4, time.High());
                StoreBe32(p + 8, time.Low());
            }
            log.Write(kLogCalls, "\t\t%s %d\n", time.Text().c_str(), h->progress.load());
            UpdateProgress(h, time.Seconds());
            // The limit lies in the direction of play: past the end going forward, before the
            // start going backward. The packet that crosses it is not queued.
            const bool past = h->layer == 0 ? time > h->end : time < h->start;
            if (past && h->speed.load() != 0) {
                log.Write(kLogCalls, "Stop to get stopTime reached\n");
                StopReplay(h, 100);
                return;
            }
        }
        pos = next;
    }
    h->list->Insert(copy, n);
    ProcessPackets(h);
}

// Called by the plug-in with the handle as context. The alarm's own time becomes the current
// position, so a later progress report carries it too. The words arrive low first, but FromWords
// takes the high one first.
void OnAlarm(void* context, std::uint32_t timeLow, std::uint32_t timeHigh, std::int32_t value)
{
    auto* h = static_cast<KERT_SearchHandle*>(context);
    if (!h)
        return;
    const VcaTime time = VcaTime::FromWords(timeHigh, timeLow);
    h->alarm.store(value);
    h->current.store(time.Raw());
    Report(h, time, h->progress.load(), value);
    ForensicSearchLog().Write(kLogCalls, "Alarm %d %s\n", value, time.Text().c_str());
}

void Free(KERT_SearchHandle* h)
{
    // The source first: once it is gone no packet callback runs, so nothing still uses the
    // plug-in or the lists freed after it.
    h->source.reset();
    {
        // Waits for a KERT_getOption that is using the plug-in; once the handle is erased no new
        // call can find it, so Destroy has the plug-in to itself.
        std::lock_guard lock(g_liveLock);
        g_live.erase(h);
    }
    if (h->plugin)
        h->plugin->Destroy(1);
    delete h;
}

// Starts the freeing of a handle, once. Free runs on a thread of its own, so the caller returns
// without waiting for the source to shut down.
void RequestTeardown(KERT_SearchHandle* h, bool reportEnd)
{
    {
        std::lock_guard lock(g_liveLock);
        // The flag is tested and set under the lock, so of two simultaneous requests one returns
        // here and Free runs a single time.
        if (!Live(h) || h->tearingDown.exchange(true))
            return;
        g_teardowns.fetch_add(1);
    }
    // Ratio of recorded time to elapsed time: an hour searched in one minute logs 60. An elapsed
    // time of zero logs 0 instead of dividing.
    const std::uint64_t wall = VcaTime::Now().Ticks() - h->wallStart.Ticks();
    const std::uint64_t range = h->end.Ticks() - h->start.Ticks();
    ForensicSearchLog().Write(kLogTiming, "%s: stop speedup: %lld\n", VcaTime::Now().Text().c_str(),
                              static_cast<long long>(wall ? range / wall : 0));
    const std::int32_t progress = h->progress.load();
    // Values from 0 to 99 mean the search was cut short, and the callback gets a closing 100. At
    // 100 or -1 the end was already reported by StopReplay.
    if (reportEnd && progress >= 0 && progress <= 99)
        Report(h, VcaTime(h->current.load()), 100, 0);
    try {
        std::thread([h] {
            ForensicSearchLog().Write(kLogCalls, "KERT_stopSearch");
            Free(h);
            g_teardowns.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        // If no thread can be started the handle is freed on the caller's thread. This is possible
        // because g_liveLock, which Free takes, was released above.
        Free(h);
        g_teardowns.fetch_sub(1);
    }
}

// The profile of the first embedded blob of the configuration's own family (0x0400xxxx).
void ApplyProfile(KERT_ReplayClient* source, const std::uint8_t* configuration, std::uint32_t length)
{
    C_VCAConfigDecoder decoder;
    if (!decoder.BeginRead(C_ZLMBitStream(configuration, length)))
        return;
    for (; decoder.HasRecord(); decoder.NextRecord()) {
        std::uint8_t prefix = 0;
        C_ZLMBitStream blob;
        if (decoder.GetRecordKind() != 16 || !decoder.GetRecord16(&prefix, &blob) || blob.Size() < 4)
            continue;
        const std::uint32_t format = LoadBe32(blob.Base());
        if (format < 0x04000000 || format > 0x0400FFFF)
            continue;
        // Stays 0 if the blob has no record of kind 48 or that record is empty. Without a matching
        // blob setProfile is not called at all.
        std::int32_t profile = 0;
        C_VCAConfigDecoder inner;
        if (inner.BeginRead(blob))
            for (; inner.HasRecord(); inner.NextRecord())
                if (inner.GetRecordKind() == 48) {
                    const C_ZLMBitStream p = inner.GetRecordPayload();
                    profile = p.Size() > 0 ? p.Base()[0] : 0;
                    break;
                }
        source->setProfile(profile);
        ForensicSearchLog().Write(kLogCalls, "Profile: %d\n", profile);
        return;
    }
}

// "name = 'value" after the word `word` of an option text.
bool ReadEntry(const char* text, const char* word, const char* format, int* out)
{
    // Only the first occurrence of the word is tried. For the text "layer = '3'" and the format
    // "layer = '%d" the result is 3; `out` stays untouched when the form differs.
    const char* at = std::strstr(text, word);
    return at && std::sscanf(at, format, out) == 1;
}

// UTF-8 to UTF-16 with the terminator; 0 when it does not fit or is not UTF-8.
std::int32_t Utf8ToUtf16(const char* in, char16_t* out, std::int32_t capacity)
{
    // Counts the UTF-16 units written, terminator included: "ab" returns 3. After a return of 0
    // the buffer may hold a beginning without a terminator and should not be read.
    std::int32_t n = 0;
    for (const auto* p = reinterpret_cast<const unsigned char*>(in); *p;) {
        std::uint32_t c = *p, extra = 0;
        if (c >= 0xF0 && c < 0xF8) {
            c &= 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            extra = 1;
        } else if (c >= 0x80) {
            return 0;
        }
        ++p;
        for (std::uint32_t i = 0; i < extra; ++i, ++p) {
            // The text's closing zero fails this test too, so a sequence cut off at the end is
            // refused before the pointer can run past it.
            if ((*p & 0xC0) != 0x80)
                return 0;
            c = c << 6 | (*p & 0x3F);
        }
        if (c >= 0x10000) {
            // Both halves of the pair and the later terminator must fit. U+1F600 leaves 0xF600
            // after the subtraction and becomes D83D DE00.
            if (n + 2 >= capacity)
                return 0;
            c -= 0x10000;
            out[n++] = static_cast<char16_t>(0xD800 + (c >> 10));
            out[n++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            if (n + 1 >= capacity)
                return 0;
            out[n++] = static_cast<char16_t>(c);
        }
    }
    if (n >= capacity)
        return 0;
    out[n++] = 0;
    return n;
}

} // namespace

// Affects searches started afterwards. The catalogues remember the folder they were built from, so
// a new one makes them rebuild at the next lookup.
void KERT_setPluginPath(const char* folder)
{
    std::lock_guard lock(g_registryLock);
    g_folder = folder ? folder : "";
}

// Sets up a search and starts the replay; null if plug-in, source or converter is missing. It
// takes over the source in either case. Callbacks get `user` back unchanged.
KERT_SearchHandle* KERT_startSearch(std::unique_ptr<KERT_ReplayClient> source, const std::uint8_t* configuration,
                                    std::uint32_t length, std::int32_t startSeconds, std::int32_t endSeconds,
                                    std::int32_t layer, void* user, KERT_ProgressCallback callback,
                                    std::atomic<KERT_SearchHandle*>* started)
{
    VcaLog& log = ForensicSearchLog();
    {
        char name[64];
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::snprintf(name, sizeof name, "vpsearch-%04d-%02d-%02d-%02d-%02d-%02d.log", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        log.Open(name, true);
    }
    std::uint32_t algorithm = kDefaultAlgorithm;
    // The first four bytes, big-endian, name the algorithm. The profile has to be set here, before
    // the source is moved into the handle and started.
    if (configuration && length > 4) {
        if (source)
            ApplyProfile(source.get(), configuration, length);
        algorithm = LoadBe32(configuration);
    }
    auto* h = new KERT_SearchHandle;
    h->wallStart = VcaTime::Now();
    h->user = user;
    h->callback = callback;
    {
        // Registered before anything can fail, because RequestTeardown ignores handles that are
        // not live and a failed start would then never be freed.
        std::lock_guard lock(g_liveLock);
        g_live.insert(h);
    }
    h->plugin = CreatePlugin(algorithm, h);
    CreateTrajectoriesToLayer0(&h->converter);
    h->source = std::move(source);
    if (!h->plugin || !h->source || !h->converter) {
        log.Write(kLogErrors, "plugin(0x%x): %p replay: %p\n", algorithm, static_cast<void*>(h->plugin),
                  static_cast<void*>(h->source.get()));
        // A start that failed is no finished search: nothing is reported, and the caller gets
        // no handle.
        RequestTeardown(h, false);
        return nullptr;
    }
    h->startSeconds = startSeconds;
    h->endSeconds = endSeconds;
    h->start = VcaTime::FromSeconds(startSeconds);
    h->end = VcaTime::FromSeconds(endSeconds);
    h->plugin->SetAlgorithm(algorithm, configuration, configuration ? length : 0);
    // Layer -1 leaves the choice to the plug-in: its "info" text may name the layer and widen the
    // range before and after.
    if (layer == -1) {
        char info[1024] = {};
        if (h->plugin->GetOption("info", info, sizeof info) > 0) {
            info[sizeof info - 1] = 0;
            int value = 0;
            if (ReadEntry(info, "layer", "layer = '%d", &value))
                layer = value;
            // The value is widened to 64 bits first, since 30000 * 90000 already exceeds a 32-bit
            // int. Only start and end move; progress is still scaled to the seconds the caller
            // asked for.
            if (ReadEntry(info, "post", "post = '%d", &value) && value > 0)
                h->end = h->end.Plus(std::int64_t(value) * 90000);
            if (ReadEntry(info, "pre", "pre = '%d", &value) && value > 0)
                h->start = h->start.Minus(std::int64_t(value) * 90000);
        }
        // Where the plug-in gave no layer above 0, these algorithms have a fixed one; others keep
        // the value they have.
        if (layer < 1) {
            switch (algorithm) {
            case 2:
            case 0xB0C20004:
                layer = 1;
                break;
            case 0x00010001:
            case 0x00020001:
            case 0x00030001:
            case 0x00060001:
            case 0x00070001:
            case 0x00080001:
                layer = 3;
                break;
            default:
                break;
            }
        }
    }
    h->layer = layer;
    h->plugin->SetAlarmCallback(&OnAlarm, h);
    h->plugin->Configure(2, 4, 0);
    // Layer 0 plays forward from the start. Any other layer starts at the end and keeps the
    // negative speed the handle was created with.
    std::int32_t position = endSeconds;
    if (layer == 0) {
        h->speed.store(kForwardSpeed);
        h->list = std::make_unique<PacketList>(true);
        position = startSeconds;
    } else {
        h->list = std::make_unique<PacketList>(false);
    }
    // Speed and list must be in place by now, as OnSyncInfo uses both.
    h->source->registerSyncInfoCallback(&OnSyncInfo, h);
    log.Write(kLogCalls | kLogTiming, "Version: %s\n", "2");
    log.Write(kLogCalls | kLogTiming, "startSearch %s ", h->start.Text().c_str());
    log.Write(kLogCalls | kLogTiming, "- %s layer = %d\n", h->end.Text().c_str(), layer);
    log.Write(kLogTiming, "%s: start\n", h->wallStart.Text().c_str());
    // Published before the replay starts, so that a callback arriving before this function returns
    // can already find the handle.
    if (started)
        started->store(h);
    h->source->start(kSourceTimeoutMs, h->speed.load(), layer, position, &OnPacket, h);
    return h;
}

// Cuts a search short and returns before it is gone; KERT_teardownsPending tells when the freeing
// is done. Unknown or already freed handles are ignored, and a repeated stop does nothing more.
void KERT_stopSearch(KERT_SearchHandle* handle)
{
    ForensicSearchLog().Write(kLogCalls, "stopSearch vp %p\n", static_cast<void*>(handle));
    {
        std::lock_guard lock(g_liveLock);
        if (!Live(handle))
            return;
        // Set under the lock, which Free needs before it deletes the handle, so the handle still
        // exists here.
        handle->stopped.store(true);
    }
    RequestTeardown(handle, true);
}

// Asks the plug-in for an option and converts it to UTF-16. Returns -1 for a handle that is gone,
// the plug-in's own result if that is 0 or less, otherwise the units written with the terminator,
// or 0 if they do not fit.
std::int32_t KERT_getOption(KERT_SearchHandle* handle, const char* name, char16_t* out, std::int32_t capacity)
{
    ForensicSearchLog().Write(kLogCalls, "getOption vp %p %s\n", static_cast<void*>(handle), name ? name : "");
    // Held across the plug-in call so that Free cannot destroy the plug-in meanwhile. The mutex is
    // not recursive, so GetOption must not lead back into KERT_stopSearch or this function on the
    // same thread.
    std::lock_guard lock(g_liveLock);
    if (!Live(handle) || !handle->plugin) {
        ForensicSearchLog().Write(kLogCalls, "  getOption failed: vp is destroyed\n");
        return -1;
    }
    char buffer[kOptionBytes] = {};
    const std::int32_t r = handle->plugin->GetOption(name ? name : "", buffer, kOptionBytes);
    if (r <= 0)
        return r;
    // Whatever the plug-in wrote, the text ends inside the buffer.
    buffer[kOptionBytes - 1] = 0;
    return out && capacity > 0 ? Utf8ToUtf16(buffer, out, capacity) : 0;
}

// True from the moment a teardown is accepted until its Free has finished. The freeing threads are
// detached, so this count is the way to wait for them.
bool KERT_teardownsPending()
{
    return g_teardowns.load() != 0;
}

} // namespace vca
