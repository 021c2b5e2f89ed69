// The VCA manager: one VCA configuration per tile of the attached player, in one of three modes
// (0 off, 1 overlay: every tile with a camera draws its recorded VCA through the default
// plug-in, 2 configuration: each tile is bound to the configuration recorded with its camera at
// the playback time). It follows the player through its events, owns the configuration-data
// cache, names the plug-in folder to the plug-in folder library, passes its configurations'
// events on, and keeps VCA presets as files in the user's documents. User-interface thread only.
#pragma once

#include <map>
#include <memory>
#include <unordered_set>

#include <QString>

#include "common/objecttracker.h"
#include "platform/com/ptr.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/playerevents.h"
#include "sdkaccess/vcaapi.h"
#include "sdkvca/vcaconfig.h"
#include "sdkvca/vcaconfigcache.h"
#include "tarnix/vca.h"

class QFile;

namespace vca {

// Preset files: "preset<number>" in the documents' "Orvane/<VCA presets>/" folder, little-endian:
// 0, the name's byte length L, the name in UTF-16 (L bytes), 1, the configuration's byte length S,
// its S bytes.
class CVcaPresets : public CObjectTracker {
public:
    static QString Folder();
    static QString FileName(int number);
    // Writes nothing when the configuration has no bytes or cannot give them; true once the file
    // holds the preset.
    bool SetPreset(int number, TNX::IVcaConfigData* data, const QString& name);
    // False when the file is missing, shorter than its lengths say, or the configuration object
    // cannot be made.
    bool GetPreset(int number, CComPtr<TNX::IVcaConfigData>& data, QString& name);
};

// The configuration record at the file's position: a new TNX::VcaConfigData holding its bytes,
// or null when the record is cut short or the object cannot be made.
CComPtr<TNX::IVcaConfigData> ReadVcaConfigData(QFile& file);

class CVcaManager : public CObjectTracker,
                    public IVcaManager,
                    public IVcaPresets,
                    public ISDKPlayerStaticEvents,
                    public ISDKPlayerEvents,
                    public IVcaConfigEvents {
public:
    CVcaManager();
    ~CVcaManager() override;
    CVcaManager(const CVcaManager&) = delete;
    CVcaManager& operator=(const CVcaManager&) = delete;

    // ---- IVcaManager
    void AttachObserver(IVcaConfigEvents* observer) override { m_observers.insert(observer); }
    void DetachObserver(IVcaConfigEvents* observer) override { m_observers.erase(observer); }
    void SetMode(int mode) override;
    int GetMode() const override { return m_mode; }
    void SetPropertyPanelValue(int value) override;
    int GetPropertyPanelValue() const override { return m_propertyPanelValue; }
    void SetDisplayMode(int mode) override;
    int GetDisplayMode() const override { return m_displayMode; }
    void SelectSearchMethod(const QString& name) override;
    void RequestDefaultPlugin() override;
    void RefreshPlugin() override;
    VcaSearchMethods GetSearchMethods() override;
    QStringList GetTabNames() override;
    void SetTabPage(const QString& name) override;
    ULONG GetViProcId() override;
    QString GetSearchMethodName() override;
    void SynchronizeConfigData(const CameraId& camera, double time, int flag) override;
    IVcaPresets* GetPresets() override { return this; }
    IUnknown* GetVcaConfigData() override;
    void SetVcaConfigData(IUnknown* data) override;

    // ---- IVcaPresets
    bool GetPreset(int number, QString& name, ULONG& viProcId) override;
    bool ApplyPreset(int number) override;
    bool StorePreset(int number, const QString& name) override;

    // ---- ISDKPlayerStaticEvents
    void OnPlayerActivated(ISDKPlayer* player) override;
    void OnPlayerDeactivated(ISDKPlayer* player) override;

    // ---- ISDKPlayerEvents
    void DisplayModeChange(ISDKPlayer* player, int mode) override;
    void ActiveCameoChange(ISDKPlayer* player, const CameraId* camera) override;
    void CameoAssignmentChanging(ISDKPlayer* player, int tile, const CameraId* current, const CameraId* next) override;
    void ViewTypeChanged(ISDKPlayer* player, int tile) override;
    void CameoVcaStateChanged(ISDKPlayer* player, int tile) override;

    // ---- IVcaConfigEvents
    void OnPluginOperational(UINT tile) override;
    void OnVcaConfigOff(UINT tile) override;
    void OnPropertyPanelSizeChanged(UINT tile, int width, int height) override;
    void OnSearchMethodsChanged(UINT tile) override;
    void OnTabNamesChanged(UINT tile) override;
    void OnPresetCompatibility(UINT tile, int preset, bool compatible) override;
    void OnConfigDataRequestDone(UINT tile) override;

    ISDKPlayer* GetPlayer() const { return m_pPlayer; }
    int GetActiveTile() const { return m_activeTile; }
    CVcaConfig* FindConfig(UINT tile) const;
    CVcaConfigDataCache* GetCache() const { return m_cache.get(); }
    // The folder handed to the plug-in folder library.
    static QString PluginFolder();

private:
    void Attach(ISDKPlayer* player);
    void Detach();
    void TearDown();
    void Reset();
    void SetUpOverlay();
    void SetUpConfiguration();
    void OverlayAttach(CVcaConfig& config, ISDKCameoInfo& tile);
    void ConfigurationAttach(CVcaConfig& config, ISDKCameoInfo& tile);
    CVcaConfigDataCache& Cache();
    CVcaConfig* ActiveConfig() const;
    void Store(UINT tile, std::unique_ptr<CVcaConfig> config);
    void Erase(UINT tile);
    template <class F> void ForEachConfig(F&& call);
    template <class F> void ForEachObserver(F&& call);

    std::unordered_set<IVcaConfigEvents*> m_observers;
    std::unique_ptr<CVcaConfigDataCache> m_cache;
    CVcaPresets m_presets;
    std::map<UINT, std::unique_ptr<CVcaConfig>> m_configs;
    ISDKPlayer* m_pPlayer = nullptr;
    int m_displayMode = 0;
    int m_propertyPanelValue = 0;
    int m_mode = 0;
    int m_activeTile = 0;
};

// What the facade's services hand out as the VCA manager.
IVcaManager* CreateVcaManager();

} // namespace vca
