/*
 * Plays a recorder's direct control from a script. QueryDirectControl makes a control object with
 * its own copy of the DirectBSpec, and the control answers each call from that copy.
 * GetArchiveWriter creates a writer that posts its size estimate to the thread that obtained it
 * and fires the result as events from there. Control and writer both count what they were asked in
 * one registry keyed by host, which DirectBActivityOf reads and Forget clears.
 */
#include "netdevice/directb.h"

#include <QDateTime>

#include "core/ownerthread.h"
#include "netdevice/simobject.h"
#include "platform/base/bstr.h"
#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "platform/thread/thread.h"
#include "tarnix/archive.h"
#include "tarnix/direct.h"

namespace TNX::Net {
namespace {

// Also passed to WriterSpan as a template argument, so the writer's base and the code here share
// the same registry.
HostRegistry<DirectBActivity>& Activity()
{
    static HostRegistry<DirectBActivity> activities;
    return activities;
}

template <class F> void Record(const QString& host, F&& change)
{
    Activity().Change(host, change);
}

// A DATE counts days from 30 December 1899, and 1 January 1970 is day 25569. So 43200000 ms after
// the Unix epoch gives 0.5 + 25569 = 25569.5, noon of that day.
DATE UtcNow()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 86400000.0 + 25569.0;
}

// The status goes from initialized to estimating on a start, and from there to completed when the
// estimate fires, or to cancelled. StartSizeEstimation, Cancel and FireEstimate work together
// through the status and the run number.
class CArchiveWriterB final
    : public vt::RefCountedObject<vt::InterfaceMap<TavikB::IArchiveWriter, vt::Via<IDispatch, TavikB::IArchiveWriter>,
                                                   IConnectionPointContainer>,
                                  WriterSpan<TavikB::IArchiveWriter, DirectBActivity, Activity>,
                                  vt::ConnectionPointContainerImpl> {
public:
    // The constructing thread, which is the one calling GetArchiveWriter, becomes the owner that
    // estimates are posted to.
    CArchiveWriterB(QString host, const DirectBSpec& spec, LONG videoInputs)
        : m_bytes(spec.estimatedBytes), m_estimation(spec.estimationResult), m_owner(GetCurrentThreadId())
    {
        m_host = std::move(host);
        m_videoInputs = videoInputs;
        EnsureOwnerThread();
        AddConnectionPoint(m_events);
    }
    ~CArchiveWriterB() override { m_events.UnadviseAll(); }

    HRESULT StartSizeEstimation() override
    {
        // A start during a running estimate is refused before it is counted. A scripted failure
        // below is counted, but leaves the status as it was.
        if (m_status == TavikB::awsEstimating)
            return E_FAIL;
        Record([](DirectBActivity& a) { ++a.estimationsStarted; });
        if (FAILED(m_estimation))
            return m_estimation;
        m_status = TavikB::awsEstimating;
        // The estimate arrives later, between the obtaining thread's other messages, as a
        // recorder's answer does; the queued work keeps the writer alive until then.
        CComPtr<TavikB::IArchiveWriter> self(this);
        // The queued work carries its run number, since the status alone cannot tell an old
        // estimate from a new one. Start (run 1), cancel (2), start again (3): when the work of
        // run 1 arrives the status is estimating once more, but 1 is not 3, so only run 3 fires.
        const int run = ++m_run;
        if (!PostToOwnerThread(m_owner, [self, run] { static_cast<CArchiveWriterB*>(self.p)->FireEstimate(run); }))
            m_status = TavikB::awsFailure;
        return m_estimation;
    }
    HRESULT StartRecording() override { return E_NOTIMPL; }
    HRESULT Cancel() override
    {
        // The run number moves on even when nothing is being estimated, but only an estimating
        // writer turns cancelled; a completed one stays completed. The cancel is counted either
        // way.
        ++m_run;
        if (m_status == TavikB::awsEstimating)
            m_status = TavikB::awsCancelled;
        Record([](DirectBActivity& a) { ++a.writersCancelled; });
        return S_OK;
    }
    HRESULT put_Filename(BSTR value) override
    {
        m_filename = vt::FromBstr(value);
        return S_OK;
    }
    HRESULT get_Filename(BSTR* p) override { return p ? (*p = vt::ToBstr(m_filename), S_OK) : E_POINTER; }
    HRESULT get_Status(TavikB::ArchiveWriterStatusEnum* p) override { return p ? (*p = m_status, S_OK) : E_POINTER; }
    HRESULT put_MaxFileSize(LONG value) override
    {
        // Accepts 1 to 0x500000 inclusive; a refused value leaves the previous one in place. The
        // initial value is the upper bound.
        if (value < 1 || value > 0x500000)
            return E_INVALIDARG;
        m_maxFileSize = value;
        return S_OK;
    }
    HRESULT get_MaxFileSize(LONG* p) override { return p ? (*p = m_maxFileSize, S_OK) : E_POINTER; }
    HRESULT put_Mode(TavikB::ArchiveWriterModeEnum mode) override
    {
        m_mode = mode;
        return S_OK;
    }
    HRESULT get_Mode(TavikB::ArchiveWriterModeEnum* p) override { return p ? (*p = m_mode, S_OK) : E_POINTER; }

private:
    void FireEstimate(int run)
    {
        // A cancel or a new start since this run was queued: its estimate is not told.
        if (run != m_run || m_status != TavikB::awsEstimating)
            return;
        // Set before the events fire, so a handler that reads the status sees completed, and one
        // that starts a new estimation is not refused.
        m_status = TavikB::awsCompleted;
        Record([](DirectBActivity& a) { ++a.estimatesFired; });
        // Holds a reference across both events, so a handler releasing its own cannot destroy the
        // writer between them.
        CComPtr<IDispatch> self(static_cast<IDispatch*>(static_cast<TavikB::IArchiveWriter*>(this)));
        using D = TavikB::_IArchiveWriterEvents::Dispid;
        vt::FireDispatchEvent(m_events, D::EstimationProgress, {CComVariant(self.p), CComVariant(100)});
        vt::FireDispatchEvent(m_events, D::SizeEstimation, {CComVariant(self.p), CComVariant(m_bytes)});
    }

    vt::ConnectionPoint<IDispatch> m_events{static_cast<TavikB::IArchiveWriter*>(this),
                                            vt::uuidof<TavikB::_IArchiveWriterEvents>()};
    unsigned long long m_bytes;
    HRESULT m_estimation;
    DWORD m_owner;
    QString m_filename;
    LONG m_maxFileSize = 0x500000;
    TavikB::ArchiveWriterModeEnum m_mode = TavikB::awmPlayback;
    TavikB::ArchiveWriterStatusEnum m_status = TavikB::awsInitialized;
    int m_run = 0;
};

// Keeps its own copy of the script, so later changes to the caller's spec do not reach a control
// already handed out.
class CDirectControlB final : public ProxyPart<TavikB::IDeviceDirectControl> {
public:
    CDirectControlB(QString host, DirectBSpec spec, LONG videoInputs, IUnknown* proxy)
        : ProxyPart(proxy), m_host(std::move(host)), m_spec(std::move(spec)), m_videoInputs(videoInputs)
    {
    }

    HRESULT get_UserIndex(LONG* p) override { return Answer(m_spec.userIndexResult, m_spec.userIndex, p); }
    HRESULT get_DVRTimeUtc(DATE* p) override
    {
        // The offset is in seconds and a DATE in days: 3600 seconds add 3600 / 86400, about
        // 0.0417.
        return Answer(m_spec.clockResult, UtcNow() + m_spec.clockOffsetSeconds / 86400.0, p);
    }
    HRESULT GetUserNameAt(LONG index, BSTR* p) override
    {
        if (!p)
            return E_POINTER;
        *p = nullptr;
        // Counted before the scripted failure is looked at, so failed reads count too; a call with
        // a null pointer does not.
        Record(m_host, [](DirectBActivity& a) { ++a.userNameReads; });
        if (FAILED(m_spec.userNameResult))
            return m_spec.userNameResult;
        const auto& names = m_spec.userNames;
        // With the names "a" and "b", index 1 gives "b", and index 2 gives null, or "b" again if
        // repeatLastName is set. A negative index gives null. All of these return S_OK, so a
        // caller finds the end of the list by the null name and not by the result.
        if (index >= 0 && static_cast<std::size_t>(index) < names.size())
            *p = names[static_cast<std::size_t>(index)].isEmpty() ? nullptr
                                                                  : vt::ToBstr(names[static_cast<std::size_t>(index)]);
        else if (index >= 0 && m_spec.repeatLastName && !names.empty())
            *p = vt::ToBstr(names.back());
        return S_OK;
    }
    HRESULT GetArchiveWriter(TavikB::IArchiveWriter** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        if (!m_spec.archiveWriter)
            return E_FAIL;
        *pp = new CArchiveWriterB(m_host, m_spec, m_videoInputs);
        Record(m_host, [](DirectBActivity& a) { ++a.writersHandedOut; });
        return S_OK;
    }
    HRESULT GetRusqelStatus(VARIANT_BOOL* p) override
    {
        return Answer<VARIANT_BOOL>(m_spec.rusqelResult, m_spec.rusqel ? VARIANT_TRUE : VARIANT_FALSE, p);
    }

private:
    // The scripted value, or the scripted failure without writing anything.
    template <class T> static HRESULT Answer(HRESULT result, T value, T* p)
    {
        // The pointer is checked first, so a null one gives E_POINTER even where a failure is
        // scripted. A scripted success code other than S_OK still writes the value and returns
        // S_OK.
        if (!p)
            return E_POINTER;
        if (FAILED(result))
            return result;
        *p = value;
        return S_OK;
    }

    QString m_host;
    DirectBSpec m_spec;
    LONG m_videoInputs;
};

} // namespace

DirectBActivity DirectBActivityOf(const QString& host)
{
    return Activity().Get(host);
}

namespace DirectB {

HRESULT QueryDirectControl(const QString& host, const DirectBSpec& spec, LONG videoInputs, IUnknown* proxy, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // A scripted failure comes before the check for a missing control, so a broken proxy can be
    // told from one without the interface.
    if (FAILED(spec.queryResult))
        return spec.queryResult;
    if (!spec.directControl || !proxy)
        return E_NOINTERFACE;
    *ppv = static_cast<TavikB::IDeviceDirectControl*>(new CDirectControlB(host, spec, videoInputs, proxy));
    return S_OK;
}

void Forget(const QString& host)
{
    Activity().Take(host);
}

} // namespace DirectB
} // namespace TNX::Net
