// A diagnostic cursor between the SDK and a stream's own playback cursor: it forwards every
// call, times it, describes every group returned, checks the answers against what a correct
// cursor returns and writes all of it to its own log; INameValuePair gives the lines of the
// latest call. The results of the wrapped cursor and of its items go to this log and back to the
// caller, not through the module's result check: describing them is what the monitor is for.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "cursorlog.h"
#include "platform/com/comobject.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "tarnix/replay.h"

namespace Kelta {

class KeltaPlaybackCursorMonitor : public CComObjectRootEx<CComMultiThreadModel>,
                                   public TNX::IOpenPlaybackCursor,
                                   public vt::DispatchImpl<KeltaPlaybackCursorMonitor, TNX::INameValuePair> {
public:
    using ComInterfaces =
        vt::InterfaceMap<TNX::IOpenPlaybackCursor, TNX::INameValuePair, vt::Via<IDispatch, TNX::INameValuePair>>;
    static const vt::DispatchTable<KeltaPlaybackCursorMonitor> kDispatchTable;

    enum Mode { NormalForward, NormalReverse, Scratching, Compatibility };

    // A monitor around `cursor` (null: every call answers E_FAIL), one reference for the caller.
    static HRESULT Create(TNX::IOpenPlaybackCursor* cursor, TNX::IOpenPlaybackCursor** out);

    HRESULT FinalConstruct();
    void FinalRelease();
    void setCursor(TNX::IOpenPlaybackCursor* cursor) { m_cursor = cursor; }

    HRESULT GetFirstTimeStamp(DATE* pTime) override;
    HRESULT GetLastTimeStamp(DATE* pTime) override;
    HRESULT MovePrevious(TNX::IOpenMediaItems** ppItems, LONG timeoutMs) override;
    HRESULT MoveTo(DATE time, TNX::IOpenMediaItems** ppItems, LONG timeoutMs) override;
    HRESULT MoveNext(TNX::IOpenMediaItems** ppItems, LONG timeoutMs) override;
    HRESULT SetKeyItemsOnly(VARIANT_BOOL keyItemsOnly) override;
    HRESULT SetFlags(LONG flags) override;
    HRESULT GetMaxKeyItemDistance(LONG* pValue) override;
    HRESULT GetMaxItemTimeDistance(LONG* pValue) override;

    HRESULT get_Name(BSTR* pValue) override;
    HRESULT put_Name(BSTR value) override;
    HRESULT get_Value(BSTR* pValue) override;
    HRESULT put_Value(BSTR value) override;

    CursorLog& log() { return m_log; }
    Mode mode() const { return m_mode; }
    static std::string ResultText(HRESULT hr);
    static const char* CodingName(LONG coding);

private:
    enum Move { MoveToCall, MoveNextCall, MovePreviousCall };
    struct Stats;
    struct ItemFields;
    template <class Call> HRESULT around(char c, const std::string& before, const char* name, Call call);
    HRESULT move(Move kind, double seekSeconds, TNX::IOpenMediaItems** ppItems, LONG timeoutMs);
    // Logs what the group holds and what is wrong with it, and fills `s` for check.
    void describe(HRESULT hr, TNX::IOpenMediaItems* items, Stats& s);
    // Reads item `i`'s fields, logging the first getter that fails (false: the group's remaining
    // items go unread) and where its coding or time offset differs from the first item's.
    bool readItem(LONG i, TNX::IOpenMediaItem* item, ItemFields& f, Stats& s);
    void tally(LONG i, const ItemFields& f, double time, std::vector<double>& times, Stats& s);
    // The item's letters in the group's type string: I/P/A for video and audio, X for video loss
    // or no data, M for metadata only; m/t for meta and transparent data, d for a discontinuity.
    static std::string ItemLetters(const ItemFields& f);
    // Same content at two times, or two contents at the same time (within `tolerance` seconds),
    // as seen over the latest 10,000 items with data of this cursor.
    void fingerprint(double time, const std::string& digest, double tolerance);
    static void measureSpacing(const std::vector<double>& times, Stats& s);
    void logSummary(const Stats& s);
    // Checks the group against what a correct cursor answers to the move, given the recording's
    // range and the group before.
    void check(Move kind, double x, const Stats& s);
    void checkScratching(Move kind, const Stats& s);
    void checkSeek(double x, bool forward, const Stats& s);
    void checkStep(bool forward, const Stats& s);

    CComPtr<TNX::IOpenPlaybackCursor> m_cursor;
    std::uint32_t m_identity = 0;
    Mode m_mode = NormalForward;
    double m_first = 0, m_last = 4294967295.0;
    double m_previousMin = 0, m_previousMax = 0;
    bool m_gapBefore = false;
    std::map<std::string, double> m_digestTimes;
    std::map<std::int64_t, std::string> m_timeDigests;
    std::deque<std::int64_t> m_order;
    std::string m_lastCallText;
    CursorLog m_log{"KeltaPlaybackCursorMonitor"};
};

} // namespace Kelta
