// The VCA configuration of one player tile: drives the SDK's asynchronous VCA object of the
// tile's video control (TNX::IVcaConfig) through a state machine of its own, queues what its
// callers ask while the SDK is busy (a new tile object, a processor to attach, configuration data
// to put), and once a plug-in is operational reads its panel size, tab names and search methods
// and tells its observers. User-interface thread only.
#pragma once

#include <map>
#include <set>
#include <unordered_set>

#include <QString>
#include <QStringList>

#include "common/objecttracker.h"
#include "platform/com/ptr.h"
#include "sdkaccess/dispatchsink.h"
#include "sdkaccess/vcaapi.h"
#include "tarnix/vca.h"

namespace vca {

// What the configuration-data cache tells a requester.
struct IVcaConfigDataCacheEvents {
    // data: TNX::IVcaConfigData, or null when nothing was found.
    virtual void OnConfigDataChanged(IUnknown* data) = 0;
    virtual void OnConfigDataRequestDone() = 0;
    virtual void SetAlarmSearchSupported(bool supported) = 0;

protected:
    ~IVcaConfigDataCacheEvents() = default;
};

struct IVcaConfig {
    virtual ~IVcaConfig() = default;
    virtual void SelectSearchMethod(const QString& name) = 0;
    virtual void RequestDefaultPlugin() = 0;
    virtual void RefreshPlugin() = 0;
    virtual QString GetSearchMethodName() const = 0;
    virtual ULONG GetViProcId() const = 0;
    // control: the tile's video control (TNX::ICameo), or null to leave the tile.
    virtual void SetCameo(IUnknown* control, bool recorder) = 0;
    // 0 off, 1 draw, 2 configure, 3 both.
    virtual void SetDisplayMode(int mode) = 0;
    virtual void SetPropertyPanelValue(int value) = 0;
    // A reference for the caller; null unless a plug-in is operational.
    virtual IUnknown* GetVcaConfigData() = 0;
    virtual void SetVcaConfigData(IUnknown* data) = 0;
    virtual const VcaSearchMethods& GetSearchMethods() const = 0;
    virtual const QStringList& GetTabNames() const = 0;
    virtual void SetTabPage(const QString& name) = 0;
};

// The processor the overlay asks for, and the search method of the recorder's alarm messages.
inline constexpr ULONG kDefaultViProcId = 0x000F0001;
inline constexpr ULONG kAlarmMessageMethodId = 0x90001;
// The processor id that asks the plug-in folder for every search method.
inline constexpr ULONG kAnyViProcId = 0xFFFF0000;

class CVcaConfig : public CObjectTracker,
                   public IVcaConfig,
                   private IDispatchEventHandler,
                   public IVcaConfigDataCacheEvents {
public:
    enum State : int {
        kOff = 0,
        kInitialising = 1,
        kInitialised = 2,
        kAttaching = 3,
        kAttached = 4,
        kDetaching = 5,
        kUninitialising = 6
    };

    // Registers the current VCA manager as its observer.
    explicit CVcaConfig(UINT tile);
    ~CVcaConfig() override;
    CVcaConfig(const CVcaConfig&) = delete;
    CVcaConfig& operator=(const CVcaConfig&) = delete;

    void SelectSearchMethod(const QString& name) override;
    void RequestDefaultPlugin() override;
    void RefreshPlugin() override;
    QString GetSearchMethodName() const override;
    ULONG GetViProcId() const override { return m_viProcId; }
    void SetCameo(IUnknown* control, bool recorder) override;
    void SetDisplayMode(int mode) override;
    void SetPropertyPanelValue(int value) override;
    IUnknown* GetVcaConfigData() override;
    void SetVcaConfigData(IUnknown* data) override;
    const VcaSearchMethods& GetSearchMethods() const override { return m_searchMethods; }
    const QStringList& GetTabNames() const override { return m_tabNames; }
    void SetTabPage(const QString& name) override;

    void OnConfigDataChanged(IUnknown* data) override;
    void OnConfigDataRequestDone() override;
    void SetAlarmSearchSupported(bool supported) override { m_bAlarmSearchSupported = supported; }

    void AttachObserver(IVcaConfigEvents* observer) { m_observers.insert(observer); }
    void DetachObserver(IVcaConfigEvents* observer) { m_observers.erase(observer); }

    // The SDK's state report (also reached through the advised sink).
    void OnVcaConfigStateChanged(LONG state);

    UINT GetTile() const { return m_tile; }
    int GetState() const { return m_state; }
    int GetPanelWidth() const { return m_panelWidth; }
    int GetPanelHeight() const { return m_panelHeight; }
    // The id of the first search method that differs from id in the lowest 8 bits at most, else
    // id itself when the plug-in converts from it, else 0.
    ULONG FindCompatibleId(ULONG id) const;

private:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override;

    void SetCameoConfig(TNX::IVcaConfig* config, bool recorder);
    void RequestViProc(ULONG id);
    void SetPendingConfigData(CComPtr<TNX::IVcaConfigData> data);

    void InitializeVcaConfig();
    void AttachPlugin();
    void DetachPlugin();
    void UninitializeVcaConfig();
    void ResetDerivedState();
    void OnVcaConfigStateOff();
    void OnVcaConfigStateInitialized();
    void OnVcaConfigStateAttached();
    void OnPluginIsOperational();
    void UpdateConfigData();
    void NotifyPresetCompatibility();
    void BuildSearchMethods(ULONG viProcId, bool recorder);
    void RetrievePropertyPanelSize();
    void ApplyPropertyPanelValue();
    void RetrieveTabNames();
    void ReadConvertibleIds();
    QString GetOption(const char16_t* option);
    void SetOption(const char16_t* option, const QString& value);
    template <class F> void ForEachObserver(F&& call);

    std::unordered_set<IVcaConfigEvents*> m_observers;
    IVcaConfigEvents* m_pManagerEvents = nullptr;
    UINT m_tile;
    int m_state = kOff;
    CComPtr<TNX::IVcaConfig> m_pPendingCameo;
    bool m_bPendingCameoSet = false;
    ULONG m_requestedViProcId = 0;
    bool m_bRequestedSet = false;
    bool m_bPendingRecorder = false;
    CComPtr<TNX::IVcaConfig> m_pConfig;
    CComPtr<TNX::IVcaConfigData> m_pConfigData;
    bool m_bConfigDataSet = false;
    int m_propertyPanelValue = 0;
    bool m_bPropertyPanelValueSet = false;
    ULONG m_viProcId = 0;
    bool m_bViProcIdSet = false;
    LONG m_displayMode = TNX::vdmOff;
    bool m_bDisplayModeSet = false;
    bool m_bFresh = false;
    bool m_bRecorder = false;
    bool m_bAlarmSearchSupported = false;
    int m_panelWidth = 0;
    int m_panelHeight = 0;
    std::map<ULONG, CComPtr<TNX::IVcaConfigData>> m_remembered;
    VcaSearchMethods m_searchMethods;
    QStringList m_tabNames;
    std::set<ULONG> m_convertibleIds;
    CDispatchSink m_sink;
};

// The display-mode value of the SDK for a mode of the manager.
LONG VcaDisplayModeValue(int mode);

} // namespace vca
