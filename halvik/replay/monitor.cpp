/*
 * Wraps a playback cursor, forwards calls to it and logs what came back. Cursor calls run through
 * around, which frames and times them and keeps their text for get_Value. The move calls also read
 * the items: describe collects their fields into Stats, compares content with earlier items by
 * digest and logs a summary; check then judges the result against the recording range, the mode
 * set by SetFlags and the time range of the previous result. Problems are only logged; the
 * cursor's own result goes back to the caller unchanged.
 */
#include "monitor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "gop.h"
#include "mediaitem.h"
#include "platform/base/hresult.h"
#include "qenlib/md5.h"
#include "tarnix/results.h"

namespace Kelta {
namespace {

std::atomic<std::uint32_t> g_monitors{0};

const vt::DispMember<KeltaPlaybackCursorMonitor> kMembers[] = {
    {TNX::INameValuePair::Dispid::Name, u"Name", DISPATCH_PROPERTYGET, vt::DispFn<&TNX::INameValuePair::get_Name>},
    {TNX::INameValuePair::Dispid::Name, u"Name", DISPATCH_PROPERTYPUT, vt::DispFn<&TNX::INameValuePair::put_Name>},
    {TNX::INameValuePair::Dispid::Value, u"Value", DISPATCH_PROPERTYGET, vt::DispFn<&TNX::INameValuePair::get_Value>},
    {TNX::INameValuePair::Dispid::Value, u"Value", DISPATCH_PROPERTYPUT, vt::DispFn<&TNX::INameValuePair::put_Value>},
};

std::string When(double seconds)
{
    return FormatUtc(seconds);
}
double Seconds(DATE d)
{
    return DateToSeconds(d);
}

using gop::Format;

// The MD5 of the item's data behind a fixed mark, as the four little-endian words in hex.
std::string ContentDigest(TNX::IOpenMediaItem* item, LONG size)
{
    qenlib::Md5 md5;
    const std::uint8_t mark[4] = {0xAD, 0xDE, 0xFE, 0xAF};
    md5.update(mark, 4);
    BYTE* p = nullptr;
    item->GetDataBufferPtr(&p); // unchecked: without a buffer the digest is the mark's alone
    // The size limits the walk, not the chain: with 5000 bytes and two blocks of 4096, the digest
    // takes 4096 and 904.
    std::int64_t left = size;
    for (auto* b = reinterpret_cast<const TNX::MediaItemMemoryBlock*>(p); b && left > 0; b = b->next) {
        const auto n = std::min<std::int64_t>(b->used, left);
        md5.update(b->data, static_cast<std::size_t>(n));
        left -= n;
    }
    const std::uint8_t* dg = md5.digest();
    std::uint32_t w[4];
    // Digest bytes 01 02 03 04 come out as 04030201.
    for (int k = 0; k < 4; ++k)
        w[k] = std::uint32_t(dg[4 * k]) | std::uint32_t(dg[4 * k + 1]) << 8 | std::uint32_t(dg[4 * k + 2]) << 16 |
               std::uint32_t(dg[4 * k + 3]) << 24;
    return Format("0x%08X%08X%08X%08X", w[0], w[1], w[2], w[3]);
}

} // namespace

const vt::DispatchTable<KeltaPlaybackCursorMonitor> KeltaPlaybackCursorMonitor::kDispatchTable{
    kMembers, {}, u"KeltaPlaybackCursorMonitor"};

// Totals and findings of one move. describe fills it and check reads it; min, max and the spacings
// are final only after measureSpacing.
struct KeltaPlaybackCursorMonitor::Stats {
    long count = 0, keys = 0, videoLoss = 0, discontinuities = 0, empty = 0;
    bool firstKey = false, monotonic = true, eof = false;
    LONG coding = 0, offset = 0;
    double data = 0, meta = 0, transparent = 0;
    // Seconds, the times counted from 2000-01-01; the spacings remain 0 for fewer than two items.
    double min = 0, max = 0, averageSpacing = 0, minSpacing = 0, maxSpacing = 0;
    std::string types;
    std::vector<std::string> lines;
};

// What readItem got from one item, in the SDK's own units. transparentSize stays 0 for an item
// without IOpenMediaItem3.
struct KeltaPlaybackCursorMonitor::ItemFields {
    LONG coding = 0, size = 0, metaSize = 0, transparentSize = 0, offset = 0;
    ULONG flags = 0;
    VARIANT_BOOL key = VARIANT_FALSE, discontinuity = VARIANT_FALSE;
    DATE when = 0;
};

HRESULT KeltaPlaybackCursorMonitor::Create(TNX::IOpenPlaybackCursor* cursor, TNX::IOpenPlaybackCursor** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    CComObject<KeltaPlaybackCursorMonitor>* object = nullptr;
    const HRESULT hr = CComObject<KeltaPlaybackCursorMonitor>::CreateInstance(&object);
    if (FAILED(hr))
        return hr;
    object->setCursor(cursor);
    *out = object;
    (*out)->AddRef();
    return S_OK;
}

HRESULT KeltaPlaybackCursorMonitor::FinalConstruct()
{
    m_identity = g_monitors.fetch_add(1) + 1;
    m_log.open("PlaybackCursorMonitor", m_identity);
    return S_OK;
}

void KeltaPlaybackCursorMonitor::FinalRelease()
{
    m_log.close();
    m_cursor.Release();
}

std::string KeltaPlaybackCursorMonitor::ResultText(HRESULT hr)
{
    if (hr == S_OK)
        return "Ok";
    if (hr == TNX::hrEndOfFileNotification)
        return "End of file notification";
    // The step through 32 bits prevents sign extension where unsigned long has 64: 0x80004005
    // would otherwise print as 0xFFFFFFFF80004005.
    if (FAILED(hr))
        return Format("%s (HRESULT 0x%lX)", vt::HResultText(hr).toStdString().c_str(),
                      static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
    return Format("HRESULT 0x%lX", static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
}

const char* KeltaPlaybackCursorMonitor::CodingName(LONG coding)
{
    switch (coding) {
    case 0:
        return "H263";
    case 1:
        return "Mpeg2";
    case 2:
        return "Wavelet";
    case 3:
        return "G711";
    case 4:
        return "G726";
    case 5:
        return "H264";
    case 6:
        return "Jpeg";
    case 7:
        return "Mpeg Audio";
    case 8:
        return "L16";
    case 256:
        return "Mpeg4";
    default:
        return "Unknown";
    }
}

// The common course of a cursor call: clear the collected text, write a separator and the request,
// run `call`, write the result and keep the text. What `call` logs itself therefore lands between
// the two separators and in m_lastCallText.
template <class Call>
HRESULT KeltaPlaybackCursorMonitor::around(char c, const std::string& before, const char* name, Call call)
{
    // Returns before clearCallText, so the text of the former call remains.
    if (!m_cursor)
        return E_FAIL;
    m_log.clearCallText();
    m_log.write(CursorLog::Separator(c));
    if (!before.empty())
        m_log.write(before);
    // A steady clock, so that a change of the system time cannot distort the measured span.
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = call();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // SetKeyItemsOnly and SetFlags pass null here and get no response line.
    if (name)
        m_log.log("%s response time %.3fms, result: %s", name, ms, ResultText(hr).c_str());
    m_log.write(CursorLog::Separator(c));
    // Taken after the closing separator, so get_Value returns the complete block.
    m_lastCallText = m_log.takeCallText();
    return hr;
}

// The caller's pointer goes to the cursor as it is, so a null is judged there; the log line needs
// both success and a pointer. The three queries below work the same way.
HRESULT KeltaPlaybackCursorMonitor::GetFirstTimeStamp(DATE* pTime)
{
    return around('a', "GetFirstTimeStamp", "GetFirstTimeStamp", [&] {
        const HRESULT hr = m_cursor->GetFirstTimeStamp(pTime);
        if (SUCCEEDED(hr) && pTime)
            m_log.log("First time stamp: %s", When(Seconds(*pTime)).c_str());
        return hr;
    });
}

HRESULT KeltaPlaybackCursorMonitor::GetLastTimeStamp(DATE* pTime)
{
    return around('b', "GetLastTimeStamp", "GetLastTimeStamp", [&] {
        const HRESULT hr = m_cursor->GetLastTimeStamp(pTime);
        if (SUCCEEDED(hr) && pTime)
            m_log.log("Last time stamp: %s", When(Seconds(*pTime)).c_str());
        return hr;
    });
}

HRESULT KeltaPlaybackCursorMonitor::GetMaxItemTimeDistance(LONG* pValue)
{
    return around(',', "GetMaxItemTimeDistance", "GetMaxItemTimeDistance", [&] {
        const HRESULT hr = m_cursor->GetMaxItemTimeDistance(pValue);
        if (SUCCEEDED(hr) && pValue)
            m_log.log("Max item time distance: %ld", static_cast<long>(*pValue));
        return hr;
    });
}

HRESULT KeltaPlaybackCursorMonitor::GetMaxKeyItemDistance(LONG* pValue)
{
    return around('.', "GetMaxKeyItemDistance", "GetMaxKeyItemDistance", [&] {
        const HRESULT hr = m_cursor->GetMaxKeyItemDistance(pValue);
        if (SUCCEEDED(hr) && pValue)
            m_log.log("Max key item distance: %ld", static_cast<long>(*pValue));
        return hr;
    });
}

HRESULT KeltaPlaybackCursorMonitor::SetKeyItemsOnly(VARIANT_BOOL keyItemsOnly)
{
    return around('k', Format("SetKeyItemsOnly with argument %s", keyItemsOnly ? "TRUE" : "FALSE"), nullptr,
                  [&] { return m_cursor->SetKeyItemsOnly(keyItemsOnly); });
}

HRESULT KeltaPlaybackCursorMonitor::SetFlags(LONG flags)
{
    const std::string argument = Format("SetFlags with argument 0x%x (%s|_|%s|%s|%s)", static_cast<unsigned>(flags),
                                        flags & 0x10 ? "MoveExport" : "_", flags & 4 ? "MovePrevious" : "_",
                                        flags & 2 ? "MoveNext" : "_", flags & 1 ? "MoveTo" : "_");
    return around('f', argument, nullptr, [&] {
        const HRESULT hr = m_cursor->SetFlags(flags);
        // The mode decides later which checks apply. Flags 3 mean forward, 5 reverse, 7
        // compatibility and 1 scratching; without the MoveTo bit the mode is forward whatever else
        // is set.
        m_mode = NormalForward;
        const char* line = "Normal replay in forward direction";
        if (flags & 1) {
            const bool next = flags & 2, previous = flags & 4;
            if (next && previous) {
                m_mode = Compatibility;
                line = "Entering Fenwo compatibility mode";
            } else if (previous) {
                m_mode = NormalReverse;
                line = "Normal replay in reverse direction";
            } else if (!next) {
                m_mode = Scratching;
                line = "Scratching mode is on";
            }
        }
        m_log.write(line);
        return hr;
    });
}

HRESULT KeltaPlaybackCursorMonitor::MoveTo(DATE time, TNX::IOpenMediaItems** ppItems, LONG timeoutMs)
{
    return move(MoveToCall, Seconds(time), ppItems, timeoutMs);
}

HRESULT KeltaPlaybackCursorMonitor::MoveNext(TNX::IOpenMediaItems** ppItems, LONG timeoutMs)
{
    return move(MoveNextCall, 0, ppItems, timeoutMs);
}

HRESULT KeltaPlaybackCursorMonitor::MovePrevious(TNX::IOpenMediaItems** ppItems, LONG timeoutMs)
{
    return move(MovePreviousCall, 0, ppItems, timeoutMs);
}

// Shared by the three moves. x is the seek time in seconds and has no meaning for the two steps.
HRESULT KeltaPlaybackCursorMonitor::move(Move kind, double x, TNX::IOpenMediaItems** ppItems, LONG timeoutMs)
{
    // Tested here too, because the range queries below use the cursor before around is reached.
    if (!m_cursor)
        return E_FAIL;
    // The recording range as the cursor sees it now.
    DATE d = 0;
    // A seek needs both ends of the recording, a step the end it moves towards. These calls bypass
    // the logging methods, and a failed query keeps the former value.
    if ((kind == MoveToCall || kind == MovePreviousCall) && SUCCEEDED(m_cursor->GetFirstTimeStamp(&d)))
        m_first = Seconds(d);
    if ((kind == MoveToCall || kind == MoveNextCall) && SUCCEEDED(m_cursor->GetLastTimeStamp(&d)))
        m_last = Seconds(d);
    const char c = kind == MoveToCall ? 'V' : kind == MoveNextCall ? '>' : '<';
    const char* name = kind == MoveToCall ? "MoveTo" : kind == MoveNextCall ? "MoveNext" : "MovePrevious";
    const std::string before = kind == MoveToCall
                                   ? Format("MoveTo %s with timeout %ld", When(x).c_str(), long(timeoutMs))
                                   : Format("%s with timeout %ld", name, long(timeoutMs));
    return around(c, before, name, [&] {
        // x went through DateToSeconds, so the cursor gets the seek time rounded to whole
        // milliseconds.
        const HRESULT hr = kind == MoveToCall     ? m_cursor->MoveTo(SecondsToDate(x), ppItems, timeoutMs)
                           : kind == MoveNextCall ? m_cursor->MoveNext(ppItems, timeoutMs)
                                                  : m_cursor->MovePrevious(ppItems, timeoutMs);
        // describe must run before check, because it fills the Stats that check reads. It also
        // runs after a failed move, where a missing collection counts as an empty result.
        Stats s;
        describe(hr, ppItems ? *ppItems : nullptr, s);
        // Compatibility mode leaves out the checks of order and range; describe still tests the
        // result code and the content.
        if (m_mode != Compatibility)
            check(kind, x, s);
        return hr;
    });
}

void KeltaPlaybackCursorMonitor::describe(HRESULT hr, TNX::IOpenMediaItems* items, Stats& s)
{
    if (m_mode == Compatibility && hr != S_OK)
        m_log.log("Error: Move result %s differs from S_OK", ResultText(hr).c_str());
    s.eof = hr == TNX::hrEndOfFileNotification;
    std::vector<double> times;
    LONG count = 0;
    HRESULT r = items ? items->get_Count(&count) : S_OK;
    if (FAILED(r)) {
        m_log.log("Error: Failed to retrieve GOP length, result: %s", ResultText(r).c_str());
        count = 0;
    }
    // In seconds: 0.5 ms in compatibility mode, 10 ms otherwise; it is also the width of the time
    // slots in fingerprint.
    const double tolerance = m_mode == Compatibility ? 0.0005 : 0.01;
    for (LONG i = 0; i < count; ++i) {
        CComPtr<TNX::IOpenMediaItem> item;
        if (FAILED(r = items->get_Item(i, &item)) || !item) {
            m_log.log("Error: Failed to retrieve media item with index %lu, result: %s", static_cast<unsigned long>(i),
                      ResultText(r).c_str());
            break;
        }
        ItemFields f;
        if (!readItem(i, item, f, s))
            break;
        const double t = Seconds(f.when);
        tally(i, f, t, times, s);
        if (f.size > 0) {
            const std::string digest = ContentDigest(item, f.size);
            // The limit of 256 holds for the list in the log; fingerprint still sees the items
            // beyond it.
            if (s.lines.size() < 256)
                s.lines.push_back(Format("%s %s", When(t).c_str(), digest.c_str()));
            fingerprint(t, digest, tolerance);
        } else if (s.lines.size() < 256) {
            s.lines.push_back(When(t));
        }
    }
    measureSpacing(times, s);
    logSummary(s);
}

// Reads the fields in turn and stops at the first failure, which is logged; false then ends the
// loop in describe. Differences from the first item are only warnings and do not stop it.
bool KeltaPlaybackCursorMonitor::readItem(LONG i, TNX::IOpenMediaItem* item, ItemFields& f, Stats& s)
{
    const unsigned long index = static_cast<unsigned long>(i);
    const auto read = [&](HRESULT r, const char* what) {
        if (SUCCEEDED(r))
            return true;
        m_log.log("Error: Failed to get %s from media item with index %lu, result: %s", what, index,
                  ResultText(r).c_str());
        return false;
    };
    if (!read(item->GetCoding(&f.coding), "coding"))
        return false;
    if (i == 0)
        s.coding = f.coding;
    else if (f.coding != s.coding)
        m_log.log("Warning: Coding %s of media item with index %lu differs from coding %s of first media item",
                  CodingName(f.coding), index, CodingName(s.coding));
    if (!read(item->GetEventFlags(&f.flags), "event flags") || !read(item->GetKeyItemFlag(&f.key), "key item flag") ||
        !read(item->GetDataBufferSize(&f.size), "data buffer size") ||
        !read(item->GetMetaDataBufferSize(&f.metaSize), "meta data buffer size"))
        return false;
    // An item that lacks IOpenMediaItem3 is accepted with transparent size 0; an error is a
    // failing call on an existing interface.
    CComPtr<TNX::IOpenMediaItem3> three;
    if (SUCCEEDED(item->QueryInterface(&three)) &&
        !read(three->GetTransparentBufferSize(&f.transparentSize), "transparent data buffer size"))
        return false;
    if (!read(item->GetDiscontinuityFlag(&f.discontinuity), "discontinuity flag") ||
        !read(item->GetLocalTimeOffset(&f.offset), "local time offset"))
        return false;
    if (i == 0)
        s.offset = f.offset;
    else if (f.offset != s.offset)
        m_log.log("Warning: Local time offset %lds of media item with index %lu differs from local time offset "
                  "%lds of first media item",
                  long(f.offset), index, long(s.offset));
    return read(item->GetTimestamp(&f.when), "timestamp");
}

void KeltaPlaybackCursorMonitor::tally(LONG i, const ItemFields& f, double t, std::vector<double>& times, Stats& s)
{
    ++s.count;
    if (f.key)
        ++s.keys;
    if (i == 0)
        s.firstKey = f.key;
    // Equal times still count as monotonic; only a step back clears the flag.
    if (!times.empty() && t < times.back())
        s.monotonic = false;
    times.push_back(t);
    s.data += f.size;
    s.meta += f.metaSize;
    s.transparent += f.transparentSize;
    if (f.discontinuity)
        ++s.discontinuities;
    if (f.size == 0)
        ++s.empty;
    // This is the bit MediaItem::kGapStart.
    if (f.flags & 0x100)
        ++s.videoLoss;
    const std::string letters = ItemLetters(f);
    // The letters of one item go in whole or not at all: at 1016 characters "Im" is left out,
    // while a following "P" still fits.
    if (s.types.size() + letters.size() <= 1017)
        s.types += letters;
}

std::string KeltaPlaybackCursorMonitor::ItemLetters(const ItemFields& f)
{
    std::string letters;
    if (f.flags & 0x100) {
        letters = "X";
    } else if (f.size > 0) {
        const LONG c = f.coding;
        letters = (c == 3 || c == 4 || c == 7 || c == 8) ? "A" : f.key ? "I" : "P";
        if (f.metaSize > 0)
            letters += "m";
        if (f.transparentSize > 0)
            letters += "t";
    } else {
        letters = f.metaSize > 0 ? "M" : "X";
    }
    if (f.discontinuity)
        letters += "d";
    return letters;
}

// Remembers content both ways, digest to time and time slot to digest. It reports the same content
// at another time, and other content at about the same time.
void KeltaPlaybackCursorMonitor::fingerprint(double t, const std::string& digest, double tolerance)
{
    const auto seen = m_digestTimes.find(digest);
    if (seen != m_digestTimes.end() && std::fabs(seen->second - t) > tolerance)
        m_log.log("Error: Timestamp %s differs more than %.1fms from former timestamp %s of same media item "
                  "(common md5 sum is %s)",
                  When(t).c_str(), tolerance * 1000, When(seen->second).c_str(), digest.c_str());
    m_digestTimes[digest] = t;
    // Each time uses its slot and the one below, so that neighbours across a slot border still
    // meet. With 0.01 s, 100.004 stores slots 10000 and 9999; 100.012 looks up 10001 and 10000 and
    // finds the latter.
    const auto q = static_cast<std::int64_t>(t / tolerance);
    for (std::int64_t key : {q, q - 1}) {
        const auto former = m_timeDigests.find(key);
        if (former != m_timeDigests.end() && former->second != digest) {
            m_log.log("Error: Media item content at %s differs from former media item content at (+-%.1fms) "
                      "the same time (md5 sum %s is not equal to former md5 sum %s)",
                      When(t).c_str(), tolerance * 1000, digest.c_str(), former->second.c_str());
            // Both slots may hold the same former item; the break keeps it to one report.
            break;
        }
    }
    for (std::int64_t key : {q, q - 1}) {
        m_timeDigests[key] = digest;
        m_order.push_back(key);
    }
    // Two keys are queued per item, so the queue reaches back 10000 items with data. A digest is
    // dropped together with the slot that names it.
    while (m_order.size() > 20000) {
        const auto old = m_timeDigests.find(m_order.front());
        if (old != m_timeDigests.end()) {
            m_digestTimes.erase(old->second);
            m_timeDigests.erase(old);
        }
        m_order.pop_front();
    }
}

void KeltaPlaybackCursorMonitor::measureSpacing(const std::vector<double>& times, Stats& s)
{
    if (times.empty())
        return;
    s.min = *std::min_element(times.begin(), times.end());
    s.max = *std::max_element(times.begin(), times.end());
    // Sorted first, because items may arrive out of order: 10.00, 10.08 and 10.04 give two gaps of
    // 40 ms, not 80 and -40.
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.size() > 1) {
        s.minSpacing = 1e30;
        for (std::size_t k = 1; k < sorted.size(); ++k) {
            const double gap = sorted[k] - sorted[k - 1];
            s.minSpacing = std::min(s.minSpacing, gap);
            s.maxSpacing = std::max(s.maxSpacing, gap);
        }
        s.averageSpacing = (sorted.back() - sorted.front()) / double(sorted.size() - 1);
    }
}

void KeltaPlaybackCursorMonitor::logSummary(const Stats& s)
{
    if (s.videoLoss > 1)
        m_log.log("Error: Number of video loss items %ld exceeds 1", s.videoLoss);
    if (s.videoLoss > 0) {
        m_log.log("Gap at %s, local time offset %ld", When(s.min).c_str(), long(s.offset));
    } else if (s.count > 0) {
        m_log.log("%s %s - %s, local time offset %ld, has %smonotonic timestamps", CodingName(s.coding),
                  When(s.min).c_str(), When(s.max).c_str(), long(s.offset), s.monotonic ? "" : "non-");
        if (s.count > 1)
            m_log.log("%ld items, %ld key-items, average spacing %.1fms, min/max spacing %.1fms/%.1fms", s.count,
                      s.keys, s.averageSpacing * 1000, s.minSpacing * 1000, s.maxSpacing * 1000);
    }
    if (s.count > 0)
        m_log.log("%s%s, %.3f kB data, %.3f kB meta data, %.3f kB transparent data, %lu discontinuities, %lu empty "
                  "item(s), %lu video loss item(s)",
                  s.types.c_str(), s.eof ? " (EOF)" : "", s.data / 1000, s.meta / 1000, s.transparent / 1000,
                  static_cast<unsigned long>(s.discontinuities), static_cast<unsigned long>(s.empty),
                  static_cast<unsigned long>(s.videoLoss));
    else
        m_log.log("No items received%s", s.eof ? " (EOF)" : "");
    for (const auto& line : s.lines)
        m_log.write(line);
}

void KeltaPlaybackCursorMonitor::check(Move kind, double x, const Stats& s)
{
    // A seek takes its direction from the mode, a step from the call itself, so MovePrevious is
    // checked backwards even in forward mode.
    const bool forward = kind == MoveToCall ? m_mode != NormalReverse : kind == MoveNextCall;
    if (m_mode == Scratching) {
        // Scratching yields no sequence to follow, so the neighbour checks are left out and the
        // previous range is not updated.
        checkScratching(kind, s);
        return;
    }
    if (kind == MoveToCall)
        checkSeek(x, forward, s);
    else
        checkStep(forward, s);
    // Stored after the checks, which need the former range. An empty result keeps it, so the next
    // step is compared with the last one that had items.
    if (s.count > 0) {
        m_previousMin = s.min;
        m_previousMax = s.max;
    }
}

void KeltaPlaybackCursorMonitor::checkScratching(Move kind, const Stats& s)
{
    if (kind != MoveToCall)
        m_log.log("Warning: Unexpected MoveNext/Previous in scratching mode");
    if (s.count == 0)
        m_log.log("Warning: No items received in scratching mode");
    if (s.count - s.keys - s.videoLoss > 0)
        m_log.log("Error: %ld non-key item(s) received in scratching mode", s.count - s.keys - s.videoLoss);
    if (s.videoLoss)
        m_log.log("Warning: %ld video loss item(s) received in scratching mode", s.videoLoss);
}

// Judges three outcomes in turn: nothing, a gap and a GOP. x, F and L are in seconds on the same
// scale as the item times.
void KeltaPlaybackCursorMonitor::checkSeek(double x, bool forward, const Stats& s)
{
    const double F = m_first, L = m_last;
    const bool gap = s.videoLoss > 0;
    // A seek starts a new sequence; a gap found by earlier moves no longer matters to the next
    // step.
    m_gapBefore = false;
    // In reverse, an empty result is accepted up to one second after the recording start: with F
    // at 100, x = 100.5 passes and x = 102 is an error. Forward, it is an error at any time.
    if (s.count == 0) {
        if (s.eof)
            m_log.log("Error: Unexpected end of file notification");
        else if (forward)
            m_log.log("Error: Seek to %s in forward direction should have returned either valid media items or a "
                      "gap start notification instead of zero items",
                      When(x).c_str());
        else if (x > F + 1)
            m_log.log("Error: Seek to %s in reverse direction should have returned valid media items instead of "
                      "zero items",
                      When(x).c_str());
    } else if (gap) {
        m_gapBefore = true;
        // The end of file belongs to a gap found behind the recording end: with L at 500, a seek
        // to 600 must carry it and a seek to 400 must not.
        if (x > L && !s.eof)
            m_log.log("Error: Seek after recording end returned a gap start at %s without an end of file "
                      "notification",
                      When(s.min).c_str());
        if (x <= L && s.eof)
            m_log.log("Error: Unexpected end of file notification");
        // The start of the gap must not lie after the seek time; in reverse mode this applies to
        // seeks behind the recording end.
        if ((forward && x < s.min) || (!forward && x > L && x < s.min))
            m_log.log("Error: Seek time %s lies before gap start time %s", When(x).c_str(), When(s.min).c_str());
        if (!forward && x <= L && x > s.max)
            m_log.log("Error: Seek time %s lies after gap end time %s", When(x).c_str(), When(s.max).c_str());
    } else {
        if (s.eof)
            m_log.log("Error: Unexpected end of file notification");
        if (forward) {
            // A seek before the recording is expected to land on its first GOP, within one second
            // of the start.
            if (x < F && std::fabs(F - s.min) > 1.0)
                m_log.log("Error: First GOP start time %s differs more than 1s from recording start time %s",
                          When(s.min).c_str(), When(F).c_str());
            else if (s.count < 2 && x < s.min)
                m_log.log("Error: Seek time %s lies before the single media item (GOP start) at %s", When(x).c_str(),
                          When(s.min).c_str());
            else if (x >= F && (x < s.min || x > s.max + s.maxSpacing))
                m_log.log("Error: Seek time %s is not enclosed in GOP from %s to %s", When(x).c_str(),
                          When(s.min).c_str(), When(s.max).c_str());
        } else if (x < F) {
            m_log.log("Error: Seek before recording start in reverse direction should return zero items instead "
                      "of %ld items",
                      s.count);
        } else {
            if (x < s.min)
                m_log.log("Error: Seek time %s lies before GOP start time %s", When(x).c_str(), When(s.min).c_str());
            // The spacing is added because the last item covers the time up to the next one: a GOP
            // from 104.00 to 105.96 with 40 ms spacing reaches to 106.00. A single item has no
            // spacing to add and is not tested.
            if (s.count > 1 && x > s.max + s.maxSpacing)
                m_log.log("Warning: Seek time %s lies after GOP end time + max item spacing %s", When(x).c_str(),
                          When(s.max + s.maxSpacing).c_str());
        }
    }
}

// Compares the result with the range of the previous one. For GOPs, the new minimum must lie after
// the old maximum when moving forward, and the new maximum before the old minimum when moving
// backward.
void KeltaPlaybackCursorMonitor::checkStep(bool forward, const Stats& s)
{
    const double F = m_first;
    const double Pmin = m_previousMin, Pmax = m_previousMax;
    const bool gap = s.videoLoss > 0;
    if (s.count == 0) {
        if (s.eof)
            m_log.log("Error: Unexpected end of file notification");
        else if (forward)
            m_log.log("Error: MoveNext should have returned either valid media items or a gap start notification "
                      "instead of zero items");
        else if (Pmin > F + 1)
            m_log.log("Error: MovePrevious should have returned valid media items instead of zero items");
    } else if (gap) {
        // Two gaps in a row: forward this is an error, since nothing lies between them; backward
        // the new one must start earlier.
        if (m_gapBefore) {
            if (forward)
                m_log.log("Error: Multiple gap start notification, gap start time is %s", When(s.min).c_str());
            else if (s.min >= Pmax)
                m_log.log("Error: Gap start at %s lies not before last gap end time %s", When(s.min).c_str(),
                          When(Pmax).c_str());
        } else if (forward) {
            // The gap has to follow the last GOP closely: after a maximum of 200, a start of 200.5
            // passes, while 200 and 201.5 are errors.
            if (s.min <= Pmax)
                m_log.log("Error: Gap start at %s lies not after last GOP max time %s", When(s.min).c_str(),
                          When(Pmax).c_str());
            if (s.min > Pmax + 1.0)
                m_log.log("Error: Gap start at %s lies more than 1s after last GOP max time %s", When(s.min).c_str(),
                          When(Pmax).c_str());
        } else if (Pmin <= s.min) {
            m_log.log("Error: Gap at %s lies not before last GOP min time %s", When(s.min).c_str(), When(Pmin).c_str());
        }
        m_gapBefore = true;
    } else {
        if (s.eof)
            m_log.log("Error: Unexpected end of file notification");
        // After a gap the previous range is the gap's own, so Pmax is its time, and the ten-second
        // limit is not applied.
        if (forward && m_gapBefore) {
            if (Pmax >= s.min)
                m_log.log("Error: Timestamp %s of first media item after gap lies before gap start at %s",
                          When(s.min).c_str(), When(Pmax).c_str());
        } else if (forward) {
            if (Pmax >= s.min)
                m_log.log("Error: Min timestamp %s of next GOP lies not after max timestamp %s of previous GOP",
                          When(s.min).c_str(), When(Pmax).c_str());
            // A long pause is only a warning; with a maximum of 200, a GOP starting at 211 is
            // reported and one at 209 is not.
            if (s.min > Pmax + 10)
                m_log.log("Warning: Min timestamp %s of next GOP lies more than 10s after max timestamp %s of previous "
                          "GOP",
                          When(s.min).c_str(), When(Pmax).c_str());
        } else if (m_gapBefore) {
            if (Pmin <= s.max)
                m_log.log("Error: Timestamp %s of last media item before gap lies not before gap start at %s",
                          When(s.max).c_str(), When(Pmin).c_str());
        } else {
            if (Pmin <= s.max)
                m_log.log("Error: Max timestamp %s of next GOP lies not before min timestamp %s of previous GOP",
                          When(s.max).c_str(), When(Pmin).c_str());
            if (s.max < Pmin - 10)
                m_log.log("Warning: Max timestamp %s of next GOP lies more than 10s before min timestamp %s of "
                          "previous GOP",
                          When(s.max).c_str(), When(Pmin).c_str());
        }
        m_gapBefore = false;
    }
}

// The pointer is cleared despite the failure, so the caller holds no stray string.
HRESULT KeltaPlaybackCursorMonitor::get_Name(BSTR* pValue)
{
    if (pValue)
        *pValue = nullptr;
    return E_NOTIMPL;
}
HRESULT KeltaPlaybackCursorMonitor::put_Name(BSTR)
{
    return E_NOTIMPL;
}
HRESULT KeltaPlaybackCursorMonitor::put_Value(BSTR)
{
    return E_NOTIMPL;
}

// Not run through around, so reading the text does not replace it. By COM convention the caller
// frees the string.
HRESULT KeltaPlaybackCursorMonitor::get_Value(BSTR* pValue)
{
    if (!pValue)
        return E_POINTER;
    *pValue = vt::ToBstr(QString::fromStdString(m_lastCallText));
    return S_OK;
}

} // namespace Kelta
