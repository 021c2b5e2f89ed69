// A recorder as the device-side track writers reach it, scripted: the model's connected device
// and media database, the SDK's device proxy, both families' direct-control interfaces and an
// archive writer that logs every call, fails the calls it is told to and fires the events a
// recorder fires.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <QString>

#include "model/device.h"
#include "platform/base/bstr.h"
#include "platform/com/comerror.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "platform/com/variant.h"
#include "platform/time/oledatetime.h"
#include "sdkaccess/mediadatabase.h"
#include "sdkaccess/sdkdevice.h"
#include "tarnix/archive.h"
#include "tarnix/device.h"
#include "tarnix/direct.h"
#include "tarnix/enums.h"
#include "testsupport/sdkfakes.h"
#include "testsupport/sdkstubs.h"

namespace exporttest {

// One reference for the creator; IUnknown through the first interface.
template <class... Bases> class Counted : public Bases... {
public:
    ULONG AddRef() override { return ++m_refs; }
    // The new count is held in a local because the object, and m_refs with it, is gone after the
    // delete.
    ULONG Release() override
    {
        const ULONG n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }
    ULONG Refs() const { return m_refs; }

protected:
    // Protected, so that code holding a Counted pointer has to go through Release.
    virtual ~Counted() = default;

private:
    std::atomic<ULONG> m_refs{1};
};

// The script of one archive writer: what it was asked, in order, and how it answers.
struct WriterScript {
    // Filled by Answer in the order of the calls, those that fail or throw included.
    std::vector<std::string> calls;
    // A failure code per call name ("put_MaxFileSize", "StartRecording", ...).
    std::map<std::string, HRESULT> failures;
    // Call names that throw a COM error instead of answering.
    std::map<std::string, HRESULT> throws;
    TavikADirect::ArchiveWriterStatusEnum status = TavikADirect::awsInitialized;
    DATE startTime = 0;
    DATE endTime = 0;
    QString fileName;
    // Tells a null file name from an empty one, which look alike once stored in fileName.
    bool fileNameNull = false;
    LONG maxFileSize = 0;
    std::vector<LONG> tracks;
    int cancels = 0;
    // Status reads are counted here and stay out of calls, so polling doesn't disturb an expected
    // sequence.
    int statusReads = 0;

    // Logs the call first, then throws, then looks for a failure code; a name in both maps
    // therefore throws. With failures["AddTrack"] = E_FAIL, calls gains "AddTrack" and the caller
    // gets E_FAIL. Names in neither map answer S_OK.
    HRESULT Answer(const std::string& call)
    {
        calls.push_back(call);
        if (const auto t = throws.find(call); t != throws.end())
            _com_issue_error(t->second);
        const auto f = failures.find(call);
        return f == failures.end() ? S_OK : f->second;
    }
};

// The members both families' archive writers share, over the family's interface W.
template <class W> class FakeArchiveWriterBase : public Counted<W, vt::ConnectionPointContainerImpl> {
public:
    // Keeps a reference to the script, which must outlive the writer; a test can therefore still
    // read it after the writer has been released.
    explicit FakeArchiveWriterBase(WriterScript& script, REFIID events)
        : m_script(script), m_point(static_cast<W*>(this), events)
    {
        // Lists the event point with the container, where a client looks it up by the id of its
        // event interface.
        this->AddConnectionPoint(m_point);
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // IUnknown is answered through W, so repeated queries give the same pointer, as COM
        // identity requires. The casts matter because ppv is untyped and the two bases lie at
        // different addresses in the object.
        if (riid == IID_IUnknown || riid == vt::uuidof<IDispatch>() || riid == vt::uuidof<W>())
            *ppv = static_cast<W*>(this);
        else if (riid == vt::uuidof<IConnectionPointContainer>())
            *ppv = static_cast<IConnectionPointContainer*>(this);
        else
            return E_NOINTERFACE;
        this->AddRef();
        return S_OK;
    }
    VT_FAKE_NO_DISPATCH

    HRESULT AddTrack(LONG trackId) override
    {
        // A track is noted only when the call succeeds, so tracks holds what the recorder
        // accepted, while calls holds the attempts too.
        const HRESULT hr = m_script.Answer("AddTrack");
        if (SUCCEEDED(hr))
            m_script.tracks.push_back(trackId);
        return hr;
    }
    HRESULT ClearTracks() override { return m_script.Answer("ClearTracks"); }
    HRESULT put_StartTime(DATE value) override
    {
        // Stored before the answer, so a test can see the value even when this call is told to
        // fail or throw. The end time, file name and size limit work the same way.
        m_script.startTime = value;
        return m_script.Answer("put_StartTime");
    }
    HRESULT get_StartTime(DATE* v) override
    {
        *v = m_script.startTime;
        return S_OK;
    }
    HRESULT put_EndTime(DATE value) override
    {
        m_script.endTime = value;
        return m_script.Answer("put_EndTime");
    }
    HRESULT get_EndTime(DATE* v) override
    {
        *v = m_script.endTime;
        return S_OK;
    }
    HRESULT StartSizeEstimation() override { return m_script.Answer("StartSizeEstimation"); }
    HRESULT StartRecording() override
    {
        // The status moves to recording only on success; after a scripted failure it stays as the
        // test left it.
        const HRESULT hr = m_script.Answer("StartRecording");
        if (SUCCEEDED(hr))
            m_script.status = TavikADirect::awsRecording;
        return hr;
    }
    HRESULT Cancel() override
    {
        // Counts the attempt whatever the answer, and leaves the status alone; a test that wants
        // another status afterwards sets it in the script.
        ++m_script.cancels;
        return m_script.Answer("Cancel");
    }
    HRESULT put_Filename(BSTR value) override
    {
        m_script.fileNameNull = value == nullptr;
        m_script.fileName = vt::FromBstr(value);
        return m_script.Answer("put_Filename");
    }
    HRESULT get_Filename(BSTR* v) override
    {
        *v = vt::ToBstr(m_script.fileName);
        return S_OK;
    }
    HRESULT get_Status(TavikADirect::ArchiveWriterStatusEnum* v) override
    {
        // Goes round Answer, so only failures applies here and an entry for get_Status in throws
        // has no effect.
        ++m_script.statusReads;
        const auto f = m_script.failures.find("get_Status");
        if (f != m_script.failures.end())
            return f->second; // the status is not filled
        *v = m_script.status;
        return S_OK;
    }
    HRESULT put_MaxFileSize(LONG value) override
    {
        m_script.maxFileSize = value;
        return m_script.Answer("put_MaxFileSize");
    }
    HRESULT get_MaxFileSize(LONG* v) override
    {
        *v = m_script.maxFileSize;
        return S_OK;
    }

    // RecordingProgress(writer, percent) as a recorder fires it; from is the writer named.
    void FireProgress(LONG percent, IDispatch* from = nullptr)
    {
        // A test can pass another object as from to see how a sink treats progress that names a
        // different writer. Both families' fakes fire with the TavikADirect dispatch ids; just the
        // event interface of the point differs.
        vt::FireDispatchEvent(
            m_point, TavikADirect::_IArchiveWriterEvents::Dispid::RecordingProgress,
            {CComVariant(from ? from : static_cast<IDispatch*>(static_cast<W*>(this))), CComVariant(percent)});
    }
    // The size travels as a 64-bit variant, so estimates beyond 4 GB arrive whole.
    void FireEstimate(LONGLONG bytes)
    {
        vt::FireDispatchEvent(m_point, TavikADirect::_IArchiveWriterEvents::Dispid::SizeEstimation,
                              {CComVariant(static_cast<IDispatch*>(static_cast<W*>(this))), CComVariant(bytes, VT_I8)});
    }
    // Lets a test check that a client has connected its sink and, later, that it has taken it away
    // again.
    std::size_t Sinks() const { return m_point.SinkCount(); }

protected:
    WriterScript& m_script;
    vt::ConnectionPoint<IDispatch> m_point;
};

class FakeTavikDWriter final : public FakeArchiveWriterBase<TavikADirect::IArchiveWriter> {
public:
    // The base needs the event interface's id because each family has its own, and clients ask the
    // container for exactly that one.
    explicit FakeTavikDWriter(WriterScript& script)
        : FakeArchiveWriterBase(script, vt::uuidof<TavikADirect::_IArchiveWriterEvents>())
    {
    }
};

class FakeTavikBWriter final : public FakeArchiveWriterBase<TavikB::IArchiveWriter> {
public:
    explicit FakeTavikBWriter(WriterScript& script)
        : FakeArchiveWriterBase(script, vt::uuidof<TavikB::_IArchiveWriterEvents>())
    {
    }
    // The mode becomes part of the logged name, so a test can check which one was asked for and
    // fail just that one, for instance with failures["put_Mode(live)"]. The mode itself isn't
    // stored.
    HRESULT put_Mode(TavikB::ArchiveWriterModeEnum mode) override
    {
        return m_script.Answer(mode == TavikB::awmLive ? "put_Mode(live)" : "put_Mode(playback)");
    }
    // Answers playback whatever put_Mode was given.
    HRESULT get_Mode(TavikB::ArchiveWriterModeEnum* v) override
    {
        *v = TavikB::awmPlayback;
        return S_OK;
    }
};

// How a direct-control interface hands out writers.
struct DirectScript {
    // A failure code here makes GetArchiveWriter refuse before any writer is made or counted.
    HRESULT getWriter = S_OK;
    int writersMade = 0;
    // Must be set before a writer is handed out, as it is dereferenced then. Writers made from the
    // same DirectScript share this log.
    WriterScript* script = nullptr; // each writer made logs here
    // Usable only while someone else still holds the writer; after its last Release the pointer
    // leads nowhere.
    IUnknown* lastWriter = nullptr; // not referenced
};

class FakeTavikDDirect final : public Counted<TavikADirect::IDeviceDirectControl> {
public:
    explicit FakeTavikDDirect(DirectScript& s) : m_s(s) {}
    // A refused query clears the result through the comma expression before it returns, as COM
    // expects of a failed QueryInterface.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid != IID_IUnknown && riid != vt::uuidof<IDispatch>() &&
            riid != vt::uuidof<TavikADirect::IDeviceDirectControl>())
            return *ppv = nullptr, E_NOINTERFACE;
        *ppv = static_cast<TavikADirect::IDeviceDirectControl*>(this);
        AddRef();
        return S_OK;
    }
    VT_FAKE_NO_DISPATCH
    HRESULT ExecuteVXL(BSTR, BSTR, VARIANT_BOOL, LONG, TavikADirect::IVXLResponseData**) override { return E_NOTIMPL; }
    HRESULT ExecuteVXLJob(BSTR, BSTR, LONG, VARIANT_BOOL, TavikADirect::IVXLJob**) override { return E_NOTIMPL; }
    HRESULT get_SessionID(LONG*) override { return E_NOTIMPL; }
    HRESULT GetArchiveWriter(TavikADirect::IArchiveWriter** pp) override
    {
        *pp = nullptr;
        if (FAILED(m_s.getWriter))
            return m_s.getWriter;
        // The writer is born with one reference, which passes to the caller, so no AddRef follows.
        auto* w = new FakeTavikDWriter(*m_s.script);
        ++m_s.writersMade;
        // The cast names one interface first because the writer reaches IUnknown through more than
        // one base, and a direct conversion would be ambiguous.
        m_s.lastWriter = static_cast<TavikADirect::IArchiveWriter*>(w);
        *pp = w;
        return S_OK;
    }
    HRESULT ExecuteVxlDirect(BSTR, BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT HoldStreamSwitchVXL() override { return E_NOTIMPL; }
    HRESULT ReleaseStreamSwitchVXL() override { return E_NOTIMPL; }
    HRESULT GetNumberOfAnalogVideoInputs(LONG*) override { return E_NOTIMPL; }
    HRESULT HoldMoveToVXL() override { return E_NOTIMPL; }
    HRESULT ReleaseMoveToVXL() override { return E_NOTIMPL; }
    HRESULT GetMoveToVXLStatus(LONG*) override { return E_NOTIMPL; }
    HRESULT GetNetworkBandwitdh(LONG*) override { return E_NOTIMPL; }
    HRESULT GetCompatibilityMode(LONG*) override { return E_NOTIMPL; }
    HRESULT SetZeroInstallMode() override { return E_NOTIMPL; }
    HRESULT GetZeroInstallMode(VARIANT_BOOL*) override { return E_NOTIMPL; }

private:
    DirectScript& m_s;
};

class FakeTavikBDirect final : public Counted<TavikB::IDeviceDirectControl> {
public:
    explicit FakeTavikBDirect(DirectScript& s) : m_s(s) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid != IID_IUnknown && riid != vt::uuidof<IDispatch>() &&
            riid != vt::uuidof<TavikB::IDeviceDirectControl>())
            return *ppv = nullptr, E_NOINTERFACE;
        *ppv = static_cast<TavikB::IDeviceDirectControl*>(this);
        AddRef();
        return S_OK;
    }
    VT_FAKE_NO_DISPATCH
    HRESULT get_UserIndex(LONG*) override { return E_NOTIMPL; }
    HRESULT get_DVRTimeUtc(DATE*) override { return E_NOTIMPL; }
    HRESULT GetUserNameAt(LONG, BSTR*) override { return E_NOTIMPL; }
    // Works as in FakeTavikDDirect: null and the scripted code on refusal, otherwise a new writer
    // whose first reference belongs to the caller.
    HRESULT GetArchiveWriter(TavikB::IArchiveWriter** pp) override
    {
        *pp = nullptr;
        if (FAILED(m_s.getWriter))
            return m_s.getWriter;
        auto* w = new FakeTavikBWriter(*m_s.script);
        ++m_s.writersMade;
        m_s.lastWriter = static_cast<TavikB::IArchiveWriter*>(w);
        *pp = w;
        return S_OK;
    }
    HRESULT GetRusqelStatus(VARIANT_BOOL*) override { return E_NOTIMPL; }

private:
    DirectScript& m_s;
};

// The SDK's proxy of a recorder: answers both families' direct control (or refuses as told).
class FakeSdkProxy final : public sdkfake::DeviceProxyStub<Counted<TNX::IDeviceProxy>> {
public:
    explicit FakeSdkProxy(DirectScript& s) : m_s(s) {}
    // The answer to the query for a direct-control interface; S_OK hands one out.
    HRESULT directAnswer = S_OK;
    // Takes precedence over directAnswer, and touches only queries for the two direct-control
    // interfaces.
    bool throwOnDirect = false;

    // The proxy's own interfaces come back with an added reference. A direct-control query makes a
    // separate object each time, but all share the DirectScript: two queries that lead to one
    // writer each leave writersMade at 2.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == vt::uuidof<IDispatch>() || riid == vt::uuidof<TNX::IDeviceProxy>()) {
            *ppv = static_cast<TNX::IDeviceProxy*>(this);
            AddRef();
            return S_OK;
        }
        const bool d = riid == vt::uuidof<TavikADirect::IDeviceDirectControl>();
        const bool b = riid == vt::uuidof<TavikB::IDeviceDirectControl>();
        if (!d && !b)
            return E_NOINTERFACE;
        if (throwOnDirect)
            _com_issue_error(E_ACCESSDENIED);
        if (FAILED(directAnswer))
            return directAnswer;
        // The new object's initial reference is the caller's, hence no AddRef here, unlike in the
        // branch for the proxy itself.
        if (d)
            *ppv = static_cast<TavikADirect::IDeviceDirectControl*>(new FakeTavikDDirect(m_s));
        else
            *ppv = static_cast<TavikB::IDeviceDirectControl*>(new FakeTavikBDirect(m_s));
        return S_OK;
    }

private:
    DirectScript& m_s;
};

// An object that is no device proxy at all.
class FakeStranger final : public Counted<IUnknown> {
public:
    // Refuses all but IUnknown, so code that asks it for a device proxy or direct control meets
    // E_NOINTERFACE.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (riid != IID_IUnknown)
            return E_NOINTERFACE;
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
};

class FakeDatabase final : public ISDKMediaDatabase {
public:
    // The family kind the database reports; a test changes it to steer code that chooses by kind.
    int family = 3;
    IUnknown* videoProxy = nullptr; // not owned; handed out with a reference
    const QString& GetUrl() const override { return m_url; }
    QString GetFileSetName() const override { return m_url; }
    int GetFamilyKind() const override { return family; }
    int GetTrackCount() const override { return 4; }
    QString GetTrackName(int) const override { return {}; }
    double GetTrackStart(int) const override { return 0; }
    double GetTrackEnd(int) const override { return 0; }
    bool IsTrackWithoutRecording(int) const override { return false; }
    bool AllTracksHaveRecording() const override { return true; }
    bool AreTracksKnown() const override { return true; }
    // Observers aren't kept, so this database sends no events.
    void AttachObserver(ISDKMediaDatabaseEvents*) override {}
    void DetachObserver(ISDKMediaDatabaseEvents*) override {}
    // Adds a reference that the caller must release; null stands for a database without a proxy.
    IUnknown* GetVideoDeviceProxy() override
    {
        if (videoProxy)
            videoProxy->AddRef();
        return videoProxy;
    }

private:
    QString m_url = QStringLiteral("recorder");
};

// The model's connected recorder.
class FakeConnectedDevice final : public ISDKDeviceProxy {
public:
    FakeDatabase* database = nullptr; // not owned
    IUnknown* proxy = nullptr; // not owned; null: not connected
    // Offset of the recorder's clock from the local one in seconds; a negative value puts it
    // behind.
    double clockAheadSeconds = 0;
    IDevice* GetDevice() override { return nullptr; }
    const QString& GetPath() const override { return m_path; }
    int GetType() const override { return 0; }
    QString GetConnString() const override { return m_path; }
    void ResetConnection() override {}
    bool SetDeviceProxy(TNX::IDeviceProxy*, int) override { return false; }
    ISDKMediaDatabase* GetMediaDatabase() override { return database; }
    // The caller owns the reference added here, so a test can compare counts before and after to
    // find one left over.
    IUnknown* GetIUnknown() override
    {
        if (proxy)
            proxy->AddRef();
        return proxy;
    }
    COleDateTime GetDeviceTime() override
    {
        // A DATE counts days, so the seconds are divided by 86400: 43200 seconds ahead adds 0.5,
        // half a day.
        return COleDateTime(static_cast<DATE>(COleDateTime::GetCurrentTime()) + clockAheadSeconds / 86400.0);
    }

private:
    QString m_path = QStringLiteral("recorder");
};

// The device layer the facade asks for connected devices.
class FakeLayer final : public IDeviceLayer {
public:
    // Connected devices by key, not owned; the test fills the map and keeps the devices alive.
    std::map<QString, ISDKDeviceProxy*> connections;
    IDevice* CreateDevice(IAttributeStore*, const CUri&, const QString&, const QString&, const QString&, int,
                          bool) override
    {
        return nullptr;
    }
    int TypeCodeOfName(const QString&) override { return 0; }
    void ForgetDevice(const QString&) override {}
    // Looks up with find, so asking for an unknown key returns null and doesn't add an entry to
    // the map.
    ISDKDeviceProxy* FindConnectedDevice(const QString& key) override
    {
        const auto it = connections.find(key);
        return it == connections.end() ? nullptr : it->second;
    }
    void CloseFinishedConnection(const QString&) override {}
    ISDKVideoOutput* FindWallOutput(const QString&, int) override { return nullptr; }
    // Cameras and layouts are accepted without a look at the output, so neither check stands in a
    // test's way.
    bool OutputAcceptsCamera(ISDKVideoOutput*, const CameraId&) override { return true; }
    bool OutputAcceptsLayout(ISDKVideoOutput*, int) override { return true; }
};

} // namespace exporttest
