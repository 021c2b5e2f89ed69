// A diagnostic cursor between the SDK and a stream's own playback cursor: it forwards every
// call, times it, describes every group returned, checks the answers against what a correct
// cursor returns and writes all of it to its own log; INameValuePair gives the lines of the
// latest call.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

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
    template <class Call> HRESULT around(char c, const std::string& before, const char* name, Call call);
    HRESULT move(Move kind, double seekSeconds, TNX::IOpenMediaItems** ppItems, LONG timeoutMs);
    void describe(HRESULT hr, TNX::IOpenMediaItems* items, Stats& s);
    void fingerprint(double time, const std::string& digest);
    void check(Move kind, double x, const Stats& s);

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
