// Scripted stand-ins for the VCA tests: the SDK's VCA object of a tile (it records its calls
// and fires the states a test asks for), a tile control answering it, configuration data, a
// searchable media database, and a player with tiles.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>
#include <QtEndian>

#include "mediadb/mediadatabase.h"
#include "mediadb/results.h"
#include "mediadb/searchcallback.h"
#include "platform/base/bstr.h"
#include "platform/com/comerror.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/safearray.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/playerevents.h"
#include "tarnix/cameo.h"
#include "tarnix/vca.h"
#include "testsupport/cameostub.h"
#include "testsupport/sdkfakes.h"
#include "view/tnxview.h"

namespace vcafakes {

using namespace TNX;

class FakeConfigData final : public vt::UnknownImpl<TNX::IVcaConfigData> {
public:
    explicit FakeConfigData(ULONG id = 0, QByteArray bytes = {}) : id(id), bytes(std::move(bytes)) {}
    ULONG id;
    QByteArray bytes;
    VT_FAKE_NO_DISPATCH
    HRESULT get_ID(ULONG* v) override
    {
        *v = id;
        return S_OK;
    }
    HRESULT get_BufferSize(LONG* v) override
    {
        *v = static_cast<LONG>(bytes.size());
        return S_OK;
    }
    HRESULT get_Buffer(SAFEARRAY** out) override
    {
        SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        void* p = nullptr;
        SafeArrayAccessData(sa, &p);
        if (!bytes.isEmpty())
            memcpy(p, bytes.constData(), static_cast<size_t>(bytes.size()));
        SafeArrayUnaccessData(sa);
        *out = sa;
        return S_OK;
    }
    HRESULT put_Buffer(SAFEARRAY* sa) override
    {
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(sa, 1, &lo);
        SafeArrayGetUBound(sa, 1, &hi);
        void* p = nullptr;
        SafeArrayAccessData(sa, &p);
        bytes = QByteArray(static_cast<const char*>(p), hi - lo + 1);
        SafeArrayUnaccessData(sa);
        // This stand-in keeps its id in the first four bytes of what it is given.
        id = bytes.size() >= 4 ? qFromLittleEndian<quint32>(bytes.constData()) : 0;
        return S_OK;
    }
};

inline CComPtr<FakeConfigData> MakeData(ULONG id, QByteArray bytes = {})
{
    CComPtr<FakeConfigData> d;
    d.Attach(new FakeConfigData(id, std::move(bytes)));
    return d;
}

// Records each call as a line of text; states are fired only when a test says so.
class FakeVcaConfig final : public vt::RefCountedObject<vt::InterfaceMap<TNX::IVcaConfig, IConnectionPointContainer>,
                                                        TNX::IVcaConfig, vt::ConnectionPointContainerImpl> {
public:
    FakeVcaConfig() { AddConnectionPoint(events); }
    vt::ConnectionPoint<IDispatch> events{static_cast<TNX::IVcaConfig*>(this), vt::uuidof<TNX::_IVcaConfigEvents>()};
    QStringList calls;
    std::map<QString, QString> options;
    CComPtr<FakeConfigData> current; // what get_Configuration gives
    HRESULT getOptionResult = S_OK;

    void Fire(LONG state)
    {
        vt::FireDispatchEvent(events, TNX::_IVcaConfigEvents::Dispid::StateChanged,
                              {CComVariant(static_cast<IDispatch*>(this)), CComVariant(LONG{state})});
    }
    QStringList Take() { return std::exchange(calls, {}); }
    bool Advised() const { return events.SinkCount() != 0; }

    VT_FAKE_NO_DISPATCH
    HRESULT Initialize() override
    {
        calls << QStringLiteral("Initialize");
        return S_OK;
    }
    HRESULT Uninitialize() override
    {
        calls << QStringLiteral("Uninitialize");
        return S_OK;
    }
    HRESULT AttachPlugin(ULONG id, LONG plugin, LONG mode, BSTR) override
    {
        calls << QStringLiteral("AttachPlugin(%1,%2,%3)").arg(id, 0, 16).arg(plugin).arg(mode);
        return S_OK;
    }
    HRESULT put_DisplayMode(VcaDisplayModesEnum mode) override
    {
        calls << QStringLiteral("put_DisplayMode(%1)").arg(static_cast<LONG>(mode), 0, 16);
        return S_OK;
    }
    HRESULT get_Configuration(TNX::IVcaConfigData** out) override
    {
        *out = current ? static_cast<TNX::IVcaConfigData*>(current.p) : nullptr;
        if (*out)
            (*out)->AddRef();
        return S_OK;
    }
    HRESULT put_Configuration(TNX::IVcaConfigData* data) override
    {
        ULONG id = 0;
        if (data)
            data->get_ID(&id);
        calls << QStringLiteral("put_Configuration(%1)").arg(id, 0, 16);
        return S_OK;
    }
    HRESULT GetOption(BSTR option, BSTR* value) override
    {
        const auto it = options.find(vt::FromBstr(option));
        *value = it == options.end() ? nullptr : CComBSTR(it->second).Detach();
        return getOptionResult;
    }
    HRESULT SetOption(BSTR option, BSTR value) override
    {
        const QString name = vt::FromBstr(option);
        if (name != u"stylepath")
            calls << QStringLiteral("SetOption(%1=%2)").arg(name, vt::FromBstr(value));
        return S_OK;
    }
};

// A tile's video control: answers ICameo, whose get_VcaConfig gives the VCA object.
class FakeCameo final : public vt::testing::CameoStub {
public:
    CComPtr<FakeVcaConfig> vca;
    HRESULT vcaResult = S_OK;
    HRESULT get_VcaConfig(IUnknown** out) override
    {
        *out = nullptr;
        if (FAILED(vcaResult))
            return vcaResult;
        if (vca) {
            *out = static_cast<TNX::IVcaConfig*>(vca.p);
            (*out)->AddRef();
        }
        return S_OK;
    }
};

inline CComPtr<FakeCameo> MakeCameo(CComPtr<FakeVcaConfig> vca)
{
    CComPtr<FakeCameo> c;
    c.Attach(new FakeCameo);
    c->vca = std::move(vca);
    return c;
}

inline CComPtr<FakeVcaConfig> MakeVca()
{
    CComPtr<FakeVcaConfig> v;
    v.Attach(new FakeVcaConfig);
    return v;
}

class FakeResult final : public mediadb::ISDKSearchResultVcaConfig {
public:
    FakeResult(DATE start, DATE end, TNX::IVcaConfigData* data) : start(start), end(end), data(data) {}
    const DATE& GetStartTime() const override { return start; }
    const DATE& GetEndTime() const override { return end; }
    TNX::IVcaConfigData* GetVcaConfigData() const override { return data; }
    DATE start, end;
    CComPtr<TNX::IVcaConfigData> data;
};

// A media database that records the configuration searches it is asked for and keeps the
// callback of the running one until it is cancelled.
class FakeDatabase : public mediadb::ISDKMediaDatabase {
public:
    struct Search {
        LONG type;
        DATE start;
        DATE end;
    };
    std::vector<Search> searches;
    mediadb::ISDKSearchSessionCallback* running = nullptr; // the running configuration search
    int cancels = 0;
    DATE first = 0, last = 0;
    HRESULT type9Error = S_OK;
    HRESULT configError = S_OK;
    std::vector<::ISDKMediaDatabaseEvents*> observers;
    QString url = QStringLiteral("file:///x/cam.qzt");

    void GetRecordingRange(DATE& f, DATE& l) override
    {
        f = first;
        l = last;
    }
    void StartVcaConfigSearch(mediadb::ISDKSearchSessionCallback* callback, DATE start, DATE end,
                              const mediadb::CameraList&) override
    {
        if (FAILED(configError))
            throw _com_error(configError);
        searches.push_back({6, start, end});
        running = callback;
    }
    void StartType9Search(mediadb::ISDKSearchSessionCallback*, DATE start, DATE end,
                          const mediadb::CameraList&) override
    {
        if (FAILED(type9Error))
            throw _com_error(type9Error);
        searches.push_back({9, start, end});
    }
    void CancelSearches(int kind) override
    {
        if (kind != mediadb::kKindVcaConfig)
            return;
        ++cancels;
        if (mediadb::ISDKSearchSessionCallback* c = std::exchange(running, nullptr))
            c->OnSearchFinished(this, kind, false);
    }
    // The running search reports a result and, when asked, its end.
    void Report(DATE start, DATE end, TNX::IVcaConfigData* data)
    {
        FakeResult result(start, end, data);
        ASSERT_NE(running, nullptr);
        running->OnSearchVcaConfigResultAvailable(this, &result);
    }
    void Finish(bool completed = true)
    {
        ASSERT_NE(running, nullptr);
        std::exchange(running, nullptr)->OnSearchFinished(this, mediadb::kKindVcaConfig, completed);
    }
    int GetOwnerDeviceType() override { return 0x601; }
    void AttachObserver(::ISDKMediaDatabaseEvents* o) override { observers.push_back(o); }
    void DetachObserver(::ISDKMediaDatabaseEvents* o) override { std::erase(observers, o); }
    const QString& GetUrl() const override { return url; }

    QString GetFileSetName() const override { return {}; }
    int GetFamilyKind() const override { return 7; }
    int GetTrackCount() const override { return {}; }
    QString GetTrackName(int) const override { return {}; }
    double GetTrackStart(int) const override { return {}; }
    double GetTrackEnd(int) const override { return {}; }
    bool IsTrackWithoutRecording(int) const override { return {}; }
    bool AllTracksHaveRecording() const override { return {}; }
    bool AreTracksKnown() const override { return {}; }
    void QueueRecordedRangeSearch() override {}
    void QueueDefaultTrackSearch() override {}
    void GetCamerasRecordingRange(const mediadb::CameraList&, DATE&, DATE&) override {}
    bool IsRecordingRangeEmpty() override { return {}; }
    bool HasPendingRange() override { return {}; }
    bool AnyTrackHasRecording() override { return {}; }
    void GetTracksOfCamera(mediadb::TrackSet&, const CameraId&) override {}
    void GetAllTracks(mediadb::TrackSet&) override {}
    void GetTrackCameraId(CameraId&, ULONG) override {}
    int GetTrackCameraNumber(ULONG) override { return {}; }
    void GetTrackLabel(QString&, ULONG) override {}
    void GetTrackName(QString&, ULONG) override {}
    void GetTrackSourceUrl(QString&, ULONG) override {}
    int GetTrackExtraNumber(ULONG) override { return {}; }
    void GetTrackDevicePath(QString&, ULONG) override {}
    void ClearTrackRange(ULONG) override {}
    int GetTrackVideoInput(ULONG) override { return {}; }
    void QueueEventSearch(mediadb::ISDKSearchSessionCallback*, DATE, DATE, LONG, const mediadb::CameraList&,
                          const mediadb::EventTypeSet&, bool) override
    {
    }
    void QueueTrackSearch(mediadb::ISDKSearchSessionCallback*, DATE, DATE) override {}
    void QueueTrackWithRecordingSearch(mediadb::ISDKSearchSessionCallback*, DATE, DATE, LONG,
                                       const mediadb::CameraList&, const mediadb::EventTypeSet&) override
    {
    }
    void QueueTimelineSearch(mediadb::ISDKSearchSessionCallback*, DATE, DATE, const mediadb::CameraList&,
                             const mediadb::EventTypeSet&, LONG) override
    {
    }
    void StartContinuousTimelineSearch(mediadb::ISDKSearchSessionCallback*, DATE, DATE, const mediadb::CameraList&,
                                       const mediadb::EventTypeSet&, LONG) override
    {
    }
    bool QueueTextSearch(mediadb::ISDKSearchSessionCallback*, DATE, DATE, const mediadb::CameraList&, const QString&,
                         bool) override
    {
        return {};
    }
    bool QueueDataSizeSearch(mediadb::ISDKSearchSessionCallback*, DATE, DATE, const mediadb::CameraList&) override
    {
        return {};
    }
    bool QueueVcaSearch(mediadb::ISDKSearchSessionCallback*, DATE, DATE, const mediadb::CameraList&) override
    {
        return {};
    }
    void CancelAllSearches() override {}
    int GetQueuedSearchCount() override { return {}; }
    TNX::IMediaSession* GetMediaSession(const CameraId&, TNX::IPlaybackController*) override { return {}; }
    void StartAuthentication(DATE, DATE, ULONG) override {}
    void CancelAuthentication() override {}
    int GetAuthenticationStatus() override { return {}; }
    bool Delete(DATE, DATE, const mediadb::CameraList&, std::vector<QString>&) override { return {}; }
    bool Protect(DATE, DATE, const mediadb::CameraList&) override { return {}; }
    bool Unprotect(DATE, DATE, const mediadb::CameraList&) override { return {}; }
    bool Restrict(DATE, DATE, const mediadb::CameraList&) override { return {}; }
    bool Unrestrict(DATE, DATE, const mediadb::CameraList&) override { return {}; }
    bool RestrictAndProtect(DATE, DATE, const mediadb::CameraList&) override { return {}; }
    bool UnrestrictAndUnprotect(DATE, DATE, const mediadb::CameraList&) override { return {}; }
    void CancelOperation(int) override {}
    void SetTrackDatabase(ULONG, mediadb::ISDKMediaDatabase*) override {}
    void RemoveTrackDatabase(ULONG) override {}
    bool IsBlockFormat() override { return {}; }
    bool IsPlaybackAllowed() override { return {}; }
    bool GetFamilyFlag1() override { return {}; }
    bool GetFamilyFlag2() override { return {}; }
    bool CanProtect() override { return {}; }
    bool CanUnprotect() override { return {}; }
    bool CanAuthenticate() override { return {}; }
    bool CanErase() override { return {}; }
    bool CanRemoteDelete() override { return {}; }
    bool CanSearchDataSize() override { return {}; }
    bool CanRestrict() override { return {}; }
    bool CanUnrestrict() override { return {}; }
    TNX::IDeviceProxy* GetSdkDeviceProxy() override { return {}; }
    TNX::IMediaDatabase* GetSdkMediaDatabase() override { return {}; }
};

class FakeTile final : public ISDKCameoInfo {
public:
    FakeTile(UINT number, CameraId camera) : number(number), camera(std::move(camera)), cameo(MakeCameo(MakeVca())) {}
    const CameraId& GetCameraId() override { return camera; }
    bool HasValidCamera() override { return camera.IsValid(); }
    UINT GetCameoNumber() override { return number; }
    int GetViewType() override { return viewType; }
    int GetVcaState() override { return vcaState; }
    IUnknown* GetControl() override
    {
        IUnknown* u = static_cast<TNX::ICameo*>(cameo.p);
        u->AddRef();
        return u;
    }
    FakeVcaConfig& Vca() { return *cameo->vca; }
    UINT number;
    CameraId camera;
    int viewType = 1;
    int vcaState = 1;
    CComPtr<FakeCameo> cameo;
};

class FakePlayer final : public ISDKPlayer {
public:
    explicit FakePlayer(int index = 1, int layout = 2) : index(index), view(std::make_unique<CTNXView>(layout)) {}
    void SetDropTarget(bool) override {}
    void AttachObserver(ISDKPlayerEvents* o) override { observers.push_back(o); }
    void DetachObserver(ISDKPlayerEvents* o) override { std::erase(observers, o); }
    bool IsCameraShown(const CameraId&) const override { return false; }
    void ReplaceDevice(const QString&, const QString&) override {}
    void Destroy() override {}
    int GetPlayerIndex() const override { return index; }
    ISDKView* GetCurrentView() override { return view.get(); }
    ISDKCameoInfo* GetCameo(UINT tile) override
    {
        const auto it = tiles.find(tile);
        return it == tiles.end() ? nullptr : it->second.get();
    }
    ISDKCameoInfo* GetActiveCameo() override { return GetCameo(active); }
    double GetPlaybackTime() override { return time; }
    bool IsVcaOverlayAllowed() const override { return overlayAllowed; }

    FakeTile& AddTile(UINT number, const CameraId& camera)
    {
        tiles[number] = std::make_unique<FakeTile>(number, camera);
        return *tiles[number];
    }
    FakeTile& Tile(UINT number) { return *tiles.at(number); }

    int index;
    std::unique_ptr<ISDKView> view;
    std::map<UINT, std::unique_ptr<FakeTile>> tiles;
    std::vector<ISDKPlayerEvents*> observers;
    UINT active = 1;
    double time = 0;
    bool overlayAllowed = true;
};

} // namespace vcafakes
