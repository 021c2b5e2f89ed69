// The VCA configuration recorded with a camera at a playback time. The cache keeps one camera
// information per camera; a camera information searches the camera's media database for VCA
// configurations in a window around the requested time, widens the window fourfold while nothing
// is found (10 minutes up to 40960, or the whole recording range), keeps what it found and the
// windows it covered, and tells the cache, which answers the waiting requesters.
// User-interface thread only: searches start from the thread hook's message loop, not inside the
// call that asked for them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include "common/cameraid.h"
#include "common/objecttracker.h"
#include "common/threadhook.h"
#include "mediadb/manager.h"
#include "mediadb/mediadatabase.h"
#include "mediadb/searchcallback.h"
#include "model/usersetup.h"
#include "platform/com/ptr.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/mediafilemanager.h"
#include "sdkvca/vcaconfig.h"
#include "tarnix/vca.h"

namespace vca {

// The neighbours the VCA objects reach; by default the facade's and the singletons' answers.
// Tests put their own in place.
struct VcaServices {
    std::function<ISDKDeviceProxy*(const CameraId&)> cameraDevice;
    std::function<::ISDKMediaDatabase*(const CameraId&)> cameraDatabase;
    std::function<IDeviceManager*()> deviceManager;
    std::function<mediadb::IMediaDatabaseManager*()> databaseManager;
    std::function<IMediaFileManager*()> mediaFileManager;
    std::function<IUserSetup*()> userSetup;
};
VcaServices& GetVcaServices();
// Back to the facade's and the singletons' answers.
void ResetVcaServices();

// The registered message that starts a camera's configuration search.
UINT StartSearchMessage();

struct IVcaConfigCameraInfoEvents {
    virtual void OnConfigDataFound(const CameraId& camera, double start, double end, TNX::IVcaConfigData* data) = 0;
    virtual void OnConfigSearchFinished(const CameraId& camera) = 0;
    virtual void OnAlarmSearchSupport(const CameraId& camera, bool supported) = 0;

protected:
    ~IVcaConfigCameraInfoEvents() = default;
};

class CVcaConfigCameraInfo : public CObjectTracker,
                             public mediadb::ISDKSearchSessionCallback,
                             public IDeviceConnectionEvents,
                             public mediadb::ISDKMediaDatabaseEvents,
                             public mediadb::IMediaDatabaseManagerEvents,
                             public CThreadHook {
    DECLARE_THREAD_HOOK_MAP()

public:
    // The longest window; a window this wide is the last of a cycle.
    static constexpr int kMaxWindowMinutes = 20480;

    explicit CVcaConfigCameraInfo(const CameraId& camera);
    // Cancels a running configuration search first, whatever the camera's type.
    ~CVcaConfigCameraInfo() override;

    void AttachObserver(IVcaConfigCameraInfoEvents* o) { m_observers.insert(o); }
    void DetachObserver(IVcaConfigCameraInfoEvents* o) { m_observers.erase(o); }

    // What was found for the time, without a search when a searched window covers it; else
    // pending tells whether a search will answer. obtain: fetch the camera's database first.
    TNX::IVcaConfigData* GetConfigAt(double time, bool& pending, bool obtain);
    // The first configuration found, or null.
    TNX::IVcaConfigData* GetFirstFound() const;
    bool HasFound() const { return !m_found.empty(); }
    const CameraId& GetCamera() const { return m_camera; }
    mediadb::ISDKMediaDatabase* GetDatabase() const { return m_pDatabase; }
    int GetWindowMinutes() const { return m_windowMinutes; }
    double GetWindowStart() const { return m_windowStart; }
    double GetWindowEnd() const { return m_windowEnd; }

    // ---- ISDKSearchSessionCallback
    void OnSearchVcaConfigResultAvailable(mediadb::ISDKMediaDatabase* database,
                                          mediadb::ISDKSearchResultVcaConfig* result) override;
    void OnSearchFinished(mediadb::ISDKMediaDatabase* database, int kind, bool completed) override;
    int GetOwnerDeviceType() override;
    // ---- IDeviceConnectionEvents
    void OnDeviceConnectionChanged(ISDKDeviceProxy* device) override;
    // ---- ISDKMediaDatabaseEvents
    void OnRecordingRangeChanged(::ISDKMediaDatabase* database, DATE first, DATE last) override;
    // ---- IMediaDatabaseManagerEvents
    void OnDatabasesChanged(::ISDKMediaDatabase* database) override;

    // The "WM_START_SEARCH" handler.
    void StartSearch(WPARAM = 0, LPARAM = 0, LRESULT* = nullptr);

private:
    struct Found {
        double start;
        double end;
        CComPtr<TNX::IVcaConfigData> data;
    };

    void ObtainMediaDatabase();
    void PostStartSearch();
    void CancelRunningSearch(mediadb::ISDKMediaDatabase* database);
    // One configuration search at a time per database: false when another camera's runs there
    // (this one waits and is started when that one's cycle ends).
    bool TakeTurn(mediadb::ISDKMediaDatabase* database);
    void LeaveTurns();
    void LeaveDatabase();
    // Ends the cycle as an uncompleted search without a retry.
    void AbandonCycle();
    ISDKDeviceProxy* ConnectionDevice();
    template <class F> void ForEachObserver(F&& call);

    std::unordered_set<IVcaConfigCameraInfoEvents*> m_observers;
    CameraId m_camera;
    std::set<std::pair<double, double>> m_covered;
    double m_windowStart = 0;
    double m_windowEnd = 0;
    mediadb::ISDKMediaDatabase* m_pDatabase = nullptr;
    bool m_bDatabaseObserved = false;
    std::vector<Found> m_found;
    bool m_bNoRecordings = false;
    int m_outstanding = 0;
    int m_windowMinutes = 10;
    bool m_bWholeRange = false;
    bool m_bResultReceived = false;
    double m_requestedTime = 0;
    // A start message waits in the queue: one is enough.
    bool m_bStartPosted = false;
    // The end of a search this object cancels itself is no end of its cycle.
    bool m_bCancelling = false;
    bool m_bDeviceObserved = false;
    mediadb::IMediaDatabaseManager* m_pManager = nullptr;
};

class CVcaConfigDataCache : public CObjectTracker,
                            public IVcaConfigCameraInfoEvents,
                            public IMediaFileEvents,
                            public IUserEvents {
public:
    CVcaConfigDataCache();
    ~CVcaConfigDataCache() override;
    CVcaConfigDataCache(const CVcaConfigDataCache&) = delete;
    CVcaConfigDataCache& operator=(const CVcaConfigDataCache&) = delete;

    // Cameras of types 1, 3 and 4 get an information; others and known cameras nothing.
    void AddCamera(const CameraId& camera);
    // time: DATE. obtain: let the information fetch the camera's database first.
    void RequestConfigData(IVcaConfigDataCacheEvents* requester, const CameraId& camera, bool obtain, double time);
    // Drops the requester's pending requests unanswered: it is going away.
    void ForgetRequester(IVcaConfigDataCacheEvents* requester);
    // Drops every camera information; pending requests stay.
    void Clear();
    CVcaConfigCameraInfo* FindCamera(const CameraId& camera) const;
    std::size_t GetPendingRequestCount() const { return m_requests.size(); }

    void OnConfigDataFound(const CameraId& camera, double start, double end, TNX::IVcaConfigData* data) override;
    void OnConfigSearchFinished(const CameraId& camera) override;
    void OnAlarmSearchSupport(const CameraId& camera, bool supported) override;

    void OnBlockFormatOpened(ISDKMediaDatabase*) override {}
    void OnMediaFileOpened(ISDKMediaDatabase*, int) override {}
    void OnMediaFileClosed(const QString& path) override;
    void OnMediaFileFailed(const QString&, int) override {}

    void OnUserLoggedOff(IUserProfile* profile) override;

private:
    struct Request {
        IVcaConfigDataCacheEvents* requester;
        CameraId camera;
        double time;
        bool delivered;
    };

    std::map<CameraId, std::unique_ptr<CVcaConfigCameraInfo>> m_cameras;
    std::vector<Request> m_requests;
    std::vector<Request> m_alarmRequests;
    IMediaFileManager* m_pFiles = nullptr;
    IUserSetup* m_pUsers = nullptr;
};

} // namespace vca
