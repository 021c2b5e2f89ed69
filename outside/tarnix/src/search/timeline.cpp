// The timeline grid and its row descriptions, created by class id and filled by a search
// plug-in through ITimelineFill / ITimelineRowInfoFill while their holders read them through
// ITimeline / ITimelineRowInfo. Every member takes the object's lock, so a grid may be read on one
// thread while a search still fills it on another.
#include <cstring>
#include <optional>
#include <vector>

#include "core/time64.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/dispatch.h"
#include "platform/com/safearray.h"
#include "search/timeline.h"
#include "tarnix/classes.h"
#include "tarnix/search.h"
#include "tarnix/time64.h"

namespace TNX {
namespace {

// One row's description: two numbers behind the object's lock, both 0 until set. The read
// interface doubles as the object's IDispatch, while the setters sit on ITimelineRowInfoFill,
// which a holder has to ask for separately.
class CTimelineRowInfo : public CComObjectRootEx<CComMultiThreadModel>,
                         public vt::DispatchImpl<CTimelineRowInfo, ITimelineRowInfo>,
                         public ITimelineRowInfoFill {
public:
    using ComInterfaces =
        vt::InterfaceMap<ITimelineRowInfo, vt::Via<IDispatch, ITimelineRowInfo>, ITimelineRowInfoFill>;
    static const vt::DispatchTable<CTimelineRowInfo> kDispatchTable;

    HRESULT get_EventType(LONG* pValue) override
    {
        if (!pValue)
            return E_POINTER;
        ObjectLock lock(this);
        *pValue = m_eventType;
        return S_OK;
    }
    HRESULT get_TrackID(LONG* pValue) override
    {
        if (!pValue)
            return E_POINTER;
        ObjectLock lock(this);
        *pValue = m_trackId;
        return S_OK;
    }
    HRESULT SetTrackID(LONG trackId) override
    {
        ObjectLock lock(this);
        m_trackId = trackId;
        return S_OK;
    }
    HRESULT SetEventType(LONG eventType) override
    {
        ObjectLock lock(this);
        m_eventType = eventType;
        return S_OK;
    }

private:
    LONG m_trackId = 0;
    LONG m_eventType = 0;
};

// The setters have no entry here, so a caller going through IDispatch can read a description but
// not change it.
const vt::DispMember<CTimelineRowInfo> kRowInfoMembers[] = {
    {ITimelineRowInfo::Dispid::EventType, u"EventType", DISPATCH_PROPERTYGET,
     vt::DispFn<&ITimelineRowInfo::get_EventType>},
    {ITimelineRowInfo::Dispid::TrackID, u"TrackID", DISPATCH_PROPERTYGET, vt::DispFn<&ITimelineRowInfo::get_TrackID>},
};
const vt::DispatchTable<CTimelineRowInfo> CTimelineRowInfo::kDispatchTable{kRowInfoMembers, {}, u"Tnx.TimelineRowInfo"};

// The grid keeps its cells in one byte vector and its row descriptions in a second vector with one
// slot per row. Rows and columns count from 1 at the interfaces and from 0 in the vectors.
class CTimeline : public CComObjectRootEx<CComMultiThreadModel>,
                  public vt::DispatchImpl<CTimeline, ITimeline>,
                  public ITimelineFill {
public:
    using ComInterfaces = vt::InterfaceMap<ITimeline, vt::Via<IDispatch, ITimeline>, ITimelineFill>;
    static const vt::DispatchTable<CTimeline> kDispatchTable;

    HRESULT get_SearchType(LONG* pValue) override { return Get(m_searchType, pValue); }
    HRESULT get_Granularity(LONG* pSeconds) override { return Get(m_granularity, pSeconds); }
    HRESULT get_RowCount(LONG* pValue) override { return Get(m_rows, pValue); }
    HRESULT get_ColCount(LONG* pValue) override { return Get(m_cols, pValue); }

    // A valid row without a description answers S_OK with a null pointer, so callers must test the
    // pointer as well as the result. In a grid of 24 rows, rows 0 and 25 give E_INVALIDARG.
    HRESULT get_TimelineInfo(LONG row, ITimelineRowInfo** ppInfo) override
    {
        if (!ppInfo)
            return E_POINTER;
        *ppInfo = nullptr;
        ObjectLock lock(this);
        if (row < 1 || row > m_rows)
            return E_INVALIDARG;
        // The caller's reference is added while the lock is held. Otherwise a SetRowInfo on
        // another thread could drop the last reference between reading the pointer and AddRef.
        if (ITimelineRowInfo* info = m_rowInfo[static_cast<std::size_t>(row - 1)]) {
            info->AddRef();
            *ppInfo = info;
        }
        return S_OK;
    }

    // Hands out a copy that the caller owns and must destroy. The cells lie row after row, one
    // byte each: 3 rows of 4 columns give 12 bytes, and row 2 begins at byte 4.
    HRESULT GetRawData(SAFEARRAY** ppCells) override
    {
        if (!ppCells)
            return E_POINTER;
        *ppCells = nullptr;
        ObjectLock lock(this);
        SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(m_cells.size()));
        if (!psa)
            return E_OUTOFMEMORY;
        // An empty grid yields a valid array of no elements; the copy is skipped because an empty
        // vector may have a null data pointer.
        if (!m_cells.empty())
            std::memcpy(psa->pvData, m_cells.data(), m_cells.size());
        *ppCells = psa;
        return S_OK;
    }

    // A position outside the grid is not an error: it reads as a clear cell, VARIANT_FALSE with
    // S_OK.
    HRESULT GetCell(LONG row, LONG col, VARIANT_BOOL* pValue) override
    {
        if (!pValue)
            return E_POINTER;
        ObjectLock lock(this);
        const std::size_t at = Index(row, col);
        *pValue = at != kOutside && m_cells[at] ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    HRESULT get_StartTime(ITime64** ppTime) override { return GetTime(m_start, ppTime); }
    HRESULT get_EndTime(ITime64** ppTime) override { return GetTime(m_end, ppTime); }

    HRESULT SetSearchType(LONG searchType) override { return Set(m_searchType, searchType); }
    HRESULT SetGranularity(LONG seconds) override { return Set(m_granularity, seconds); }

    // Each of these two setters passes the other dimension as it stands. On a new grid
    // SetRowCount(24) makes 24 row slots but 24 x 0 cells; SetColCount(60) then makes the 1440
    // cells.
    HRESULT SetRowCount(LONG rows) override { return Resize(rows, m_cols); }
    HRESULT SetColCount(LONG cols) override { return Resize(m_rows, cols); }

    HRESULT SetRowInfo(LONG row, IUnknown* pRowInfo) override
    {
        // The interface is asked for before the lock is taken, since QueryInterface runs the
        // caller's code. A null pRowInfo leaves this pointer empty, which clears the row's
        // description below.
        CComPtr<ITimelineRowInfo> info;
        if (pRowInfo) {
            const HRESULT hr = pRowInfo->QueryInterface(&info);
            if (FAILED(hr))
                return hr;
        }
        ObjectLock lock(this);
        // The range is tested under the lock because a Resize on another thread changes m_rows and
        // the vector's length.
        if (row < 1 || row > m_rows)
            return E_INVALIDARG;
        m_rowInfo[static_cast<std::size_t>(row - 1)] = info;
        return S_OK;
    }

    // Replaces the whole grid from the layout GetRawData gives. The dimensions must be set first:
    // an array whose length differs from rows x columns is refused before any cell changes.
    HRESULT SetRawData(SAFEARRAY* pCells) override
    {
        if (!pCells)
            return E_INVALIDARG;
        VARTYPE type = VT_EMPTY;
        if (SafeArrayGetDim(pCells) != 1 || FAILED(SafeArrayGetVartype(pCells, &type)) || type != VT_UI1)
            return E_INVALIDARG;
        ObjectLock lock(this);
        if (pCells->rgsabound[0].cElements != m_cells.size())
            return E_INVALIDARG;
        const auto* bytes = static_cast<const std::uint8_t*>(pCells->pvData);
        // Any nonzero byte is stored as 1, so bytes 0, 7, 255 come back from GetRawData as 0, 1,
        // 1.
        for (std::size_t i = 0; i < m_cells.size(); ++i)
            m_cells[i] = bytes[i] ? 1 : 0;
        return S_OK;
    }

    HRESULT SetCell(LONG row, LONG col, LONG value) override
    {
        ObjectLock lock(this);
        const std::size_t at = Index(row, col);
        if (at == kOutside)
            return S_FALSE; // a search may address one column past the grid
        m_cells[at] = value ? 1 : 0;
        return S_OK;
    }

    HRESULT SetStartTime(ITime64* pTime) override { return SetTime(m_start, pTime); }
    HRESULT SetEndTime(ITime64* pTime) override { return SetTime(m_end, pTime); }

private:
    // The largest size_t cannot be a real offset, because Resize caps the cell count at
    // kMaxTimelineCells.
    static constexpr std::size_t kOutside = static_cast<std::size_t>(-1);

    // The field comes in by reference so that it is read after the lock is taken; passed by value,
    // it would be read before.
    template <class V> HRESULT Get(const V& field, LONG* pValue)
    {
        if (!pValue)
            return E_POINTER;
        ObjectLock lock(this);
        *pValue = field;
        return S_OK;
    }
    HRESULT Set(LONG& field, LONG value)
    {
        ObjectLock lock(this);
        field = value;
        return S_OK;
    }

    // The cells are kept when the grid keeps its width; a changed width starts them cleared.
    HRESULT Resize(LONG rows, LONG cols)
    {
        if (rows < 0 || cols < 0)
            return E_INVALIDARG;
        // Widened to 64 bits before multiplying: two non-negative LONGs give less than 2^62, so
        // the product cannot wrap past the limit test. With 1440 columns the limit allows 46603
        // rows.
        const std::uint64_t cells = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
        if (cells > kMaxTimelineCells)
            return E_OUTOFMEMORY;
        ObjectLock lock(this);
        try {
            // Offsets depend on the width: cell (2, 1) is at 10 in a grid of 10 columns and at 12
            // in one of 12, so old bytes would land in other cells. With the width unchanged,
            // resize only adds or cuts rows at the end.
            if (cols != m_cols)
                m_cells.assign(static_cast<std::size_t>(cells), 0);
            else
                m_cells.resize(static_cast<std::size_t>(cells), 0);
            // Descriptions follow the row number and survive a change of width. Added rows start
            // with a null one; cut rows release theirs.
            m_rowInfo.resize(static_cast<std::size_t>(rows));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        m_rows = rows;
        m_cols = cols;
        return S_OK;
    }

    // Turns a 1-based position into an offset in m_cells, or kOutside. With 10 columns, (2, 3)
    // gives 1 * 10 + 2 = 12. The caller must hold the lock, and keep it while using the offset.
    std::size_t Index(LONG row, LONG col) const
    {
        if (row < 1 || row > m_rows || col < 1 || col > m_cols)
            return kOutside;
        return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(m_cols) + static_cast<std::size_t>(col - 1);
    }

    // The value is taken at the call: later changes to the caller's object do not move the grid.
    HRESULT SetTime(std::optional<DATE>& field, ITime64* pTime)
    {
        // A null pTime leaves this empty and so clears the field. get_UTC is called before the
        // lock is taken, as it runs the caller's object, and its failure leaves the old time in
        // place.
        std::optional<DATE> value;
        if (pTime) {
            DATE utc = 0;
            const HRESULT hr = pTime->get_UTC(&utc);
            if (FAILED(hr))
                return hr;
            value = utc;
        }
        ObjectLock lock(this);
        field = value;
        return S_OK;
    }
    HRESULT GetTime(const std::optional<DATE>& field, ITime64** ppTime)
    {
        if (!ppTime)
            return E_POINTER;
        *ppTime = nullptr;
        // The value is copied under the lock and the new time object is made after the lock is
        // released. A time that was not set answers S_OK with a null pointer.
        std::optional<DATE> value;
        {
            ObjectLock lock(this);
            value = field;
        }
        return value ? Core::NewTime64(*value, ppTime) : S_OK;
    }

    LONG m_searchType = 0;
    LONG m_granularity = 0;
    LONG m_rows = 0;
    LONG m_cols = 0;
    // Row after row, m_rows * m_cols bytes, each 0 or 1.
    std::vector<std::uint8_t> m_cells;
    // One slot per row, null where no description was given.
    std::vector<CComPtr<ITimelineRowInfo>> m_rowInfo;
    // UTC dates; empty means not set, which keeps a date of 0 usable as a real value.
    std::optional<DATE> m_start;
    std::optional<DATE> m_end;
};

// Wraps GetRawData for IDispatch callers, whose result has to be a VARIANT holding a byte array.
HRESULT RawDataGetter(CTimeline& self, vt::DispInvocation& call)
{
    if (const HRESULT hr = call.Bind(0); FAILED(hr))
        return call.Reject(hr);
    SAFEARRAY* psa = nullptr;
    const HRESULT hr = self.GetRawData(&psa);
    if (FAILED(hr))
        return hr;
    // The result takes over the array. When the caller wants no result nobody else would free it,
    // so it is destroyed here.
    if (VARIANT* r = call.Result()) {
        r->vt = static_cast<VARTYPE>(VT_ARRAY | VT_UI1);
        r->parray = psa;
    } else {
        SafeArrayDestroy(psa);
    }
    return hr;
}

using T = ITimeline;
// Lists members of ITimeline alone; filling goes through ITimelineFill, not by name.
const vt::DispMember<CTimeline> kTimelineMembers[] = {
    {T::Dispid::SearchType, u"SearchType", DISPATCH_PROPERTYGET, vt::DispFn<&T::get_SearchType>},
    {T::Dispid::Granularity, u"Granularity", DISPATCH_PROPERTYGET, vt::DispFn<&T::get_Granularity>},
    {T::Dispid::RowCount, u"RowCount", DISPATCH_PROPERTYGET, vt::DispFn<&T::get_RowCount>},
    {T::Dispid::ColCount, u"ColCount", DISPATCH_PROPERTYGET, vt::DispFn<&T::get_ColCount>},
    {T::Dispid::TimelineInfo, u"TimelineInfo", DISPATCH_PROPERTYGET, vt::DispFn<&T::get_TimelineInfo>},
    {T::Dispid::GetRawData, u"GetRawData", DISPATCH_METHOD, &RawDataGetter},
    {T::Dispid::GetCell, u"GetCell", DISPATCH_METHOD, vt::DispFn<&T::GetCell, VT_BOOL>},
    {T::Dispid::StartTime, u"StartTime", DISPATCH_PROPERTYGET, vt::DispFn<&T::get_StartTime>},
    {T::Dispid::EndTime, u"EndTime", DISPATCH_PROPERTYGET, vt::DispFn<&T::get_EndTime>},
};
const vt::DispatchTable<CTimeline> CTimeline::kDispatchTable{kTimelineMembers, {}, u"Tnx.Timeline"};

// Registered when the program's static objects are built, under the class id and both a versioned
// and an unversioned name.
const vt::ClassRegistration g_timelineClass(CLSID_Timeline,
                                            [](REFIID riid, void** ppv) {
                                                return vt::CreateComInstance<CTimeline>(nullptr, riid, ppv);
                                            },
                                            {QStringLiteral("Tnx.Timeline.1"), QStringLiteral("Tnx.Timeline")});
const vt::ClassRegistration g_rowInfoClass(CLSID_TimelineRowInfo,
                                           [](REFIID riid, void** ppv) {
                                               return vt::CreateComInstance<CTimelineRowInfo>(nullptr, riid, ppv);
                                           },
                                           {QStringLiteral("Tnx.TimelineRowInfo.1"),
                                            QStringLiteral("Tnx.TimelineRowInfo")});

} // namespace

// Gives the filling side; the reading side is had from the same object through QueryInterface.
HRESULT CreateTimeline(ITimelineFill** ppFill)
{
    return vt::CreateComInstance<CTimeline>(nullptr, vt::uuidof<ITimelineFill>(), reinterpret_cast<void**>(ppFill));
}

} // namespace TNX
